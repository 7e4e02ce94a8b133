// The availability sample of a stored file: the gateway draws shard slots of the file; where it
// states how many of them it reached, that is the sample; otherwise each drawn shard is fetched
// from the miner that holds it and counts as available only when its bytes hash to the shard
// hash the chain holds. Miner endpoints are outside input and pass the download's endpoint rule.
import { downloadEndpointAllowed } from "../../../downloads/endpointFilter";
import { matchesShardHash } from "../../../downloads/shardFetch";
import type { DasSummary } from "../../store/types";
import { dasProbesOf, dasSummaryOf, summariseProbes, type DasProbe } from "./fileFacts";

export const DAS_SAMPLES = 6;
export const DAS_PROBE_TIMEOUT_MS = 10_000;

export interface SampleDeps {
  readSample(intentId: string, n: number): Promise<unknown>;
  downloadShard(endpoint: string, shardHash: string, intentId: string, signal: AbortSignal): Promise<Uint8Array>;
  shardHash(bytes: Uint8Array): string | Promise<string>;
  allowLocalEndpoints: boolean;
  timeoutMs?: number;
}

async function probe(deps: SampleDeps, intentId: string, p: DasProbe): Promise<string | null> {
  if (p.shardHash === "" || !downloadEndpointAllowed(p.endpoint, { allowLocalEndpoints: deps.allowLocalEndpoints })) return null;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), deps.timeoutMs ?? DAS_PROBE_TIMEOUT_MS);
  try {
    const bytes = await deps.downloadShard(p.endpoint, p.shardHash, intentId, controller.signal);
    return (await matchesShardHash(bytes, p.shardHash, deps.shardHash)) ? p.source : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export async function sampleAvailability(deps: SampleDeps, intentId: string): Promise<DasSummary> {
  const answer = await deps.readSample(intentId, DAS_SAMPLES);
  const stated = dasSummaryOf(answer);
  if (stated) return stated;
  const probes = dasProbesOf(answer);
  const served = await Promise.all(probes.map((p) => probe(deps, intentId, p)));
  return summariseProbes(probes, served);
}
