// Which gateways a network has and how fast each answers: the built-in ones, then those the
// chain lists in its parameters, each probed on its status route.
import { readTextBounded } from "./http/boundedBody";
import { type FetchLike, exchange, pageFetch } from "./http/exchange";
import { type GatewayCandidate, type GatewaySource } from "./gatewayPool";
import { normalizeGatewayUrl } from "./gatewayUrl";

export const GATEWAY_PARAM_KEYS = ["gateway_endpoints", "gatewayEndpoints"] as const;
export const PROBE_TIMEOUT_MS = 3_000;
// A status or parameters answer is small; anything larger is not read.
const PROBE_BODY_LIMIT = 1_048_576;

interface ProbeAnswer {
  ok: boolean;
  text: string;
}

// One bounded GET under a time-out; nothing when no 2xx answer arrived in time.
async function probeGet(url: string, fetchImpl: FetchLike, timeoutMs: number): Promise<ProbeAnswer | undefined> {
  try {
    return await exchange(url, { method: "GET" }, { timeoutMs, fetchImpl }, async (response) => {
      if (response.status < 200 || response.status > 299) return undefined;
      return { ok: true, text: await readTextBounded(response, PROBE_BODY_LIMIT) };
    });
  } catch {
    return undefined;
  }
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export async function probeGateway(url: string, fetchImpl: FetchLike = pageFetch, timeoutMs: number = PROBE_TIMEOUT_MS): Promise<{ latencyMs: number; downloadTarget: boolean } | undefined> {
  const started = Date.now();
  const answer = await probeGet(`${url}/status`, fetchImpl, timeoutMs);
  if (!answer) return undefined;
  const latencyMs = Date.now() - started;
  const body = parseJson(answer.text);
  const refuses = typeof body === "object" && body !== null && (body as { download_target?: unknown }).download_target === false;
  return { latencyMs, downloadTarget: !refuses };
}

export function mergeGateways(builtin: readonly string[], chain: readonly string[]): GatewayCandidate[] {
  const out: GatewayCandidate[] = [];
  const add = (list: readonly string[], source: GatewaySource) => {
    for (const raw of list) {
      const url = normalizeGatewayUrl(raw);
      if (url === undefined) continue;
      const known = out.find((c) => c.url === url);
      if (!known) out.push({ url, sources: [source] });
      else if (!known.sources.includes(source)) known.sources.push(source);
    }
  };
  add(builtin, "builtin");
  add(chain, "chain");
  return out;
}

// Answering gateways by ascending latency, then the silent ones; ties keep their order.
export async function rankGateways(candidates: readonly GatewayCandidate[], fetchImpl: FetchLike = pageFetch, timeoutMs: number = PROBE_TIMEOUT_MS): Promise<GatewayCandidate[]> {
  const probed = await Promise.all(
    candidates.map(async (c) => {
      const result = await probeGateway(c.url, fetchImpl, timeoutMs);
      const next: GatewayCandidate = { url: c.url, sources: [...c.sources] };
      if (result) {
        next.latencyMs = result.latencyMs;
        next.downloadTarget = result.downloadTarget;
      }
      return next;
    }),
  );
  const answered = probed.filter((c) => c.latencyMs !== undefined);
  const silent = probed.filter((c) => c.latencyMs === undefined);
  answered.sort((a, b) => (a.latencyMs ?? 0) - (b.latencyMs ?? 0));
  return [...answered, ...silent];
}

export function parseChainGateways(params: unknown): string[] {
  if (typeof params !== "object" || params === null) return [];
  for (const key of GATEWAY_PARAM_KEYS) {
    const value = (params as Record<string, unknown>)[key];
    if (!Array.isArray(value)) continue;
    const out: string[] = [];
    for (const entry of value) {
      const url = normalizeGatewayUrl(entry);
      if (url !== undefined && !out.includes(url)) out.push(url);
    }
    return out;
  }
  return [];
}

export async function fetchChainGateways(url: string, fetchImpl: FetchLike = pageFetch, timeoutMs: number = PROBE_TIMEOUT_MS): Promise<string[]> {
  const answer = await probeGet(`${url}/params`, fetchImpl, timeoutMs);
  return answer ? parseChainGateways(parseJson(answer.text)) : [];
}

export interface DiscoverOptions {
  builtin: readonly string[];
  timeoutMs?: number;
  fetchImpl?: FetchLike;
}

export async function discoverGateways(options: DiscoverOptions): Promise<GatewayCandidate[]> {
  const fetchImpl = options.fetchImpl ?? pageFetch;
  const timeoutMs = options.timeoutMs ?? PROBE_TIMEOUT_MS;
  const ranked = await rankGateways(mergeGateways(options.builtin, []), fetchImpl, timeoutMs);
  const first = ranked.find((c) => c.latencyMs !== undefined);
  if (!first) return ranked;
  const chain = await fetchChainGateways(first.url, fetchImpl, timeoutMs);
  if (chain.length === 0) return ranked;
  return rankGateways(mergeGateways(options.builtin, chain), fetchImpl, timeoutMs);
}
