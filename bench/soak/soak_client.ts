// The soak test's client: the interface's upload engine and download engine run in Node against
// the soak's fakenet node and miners (bench/soak/soak.py drives it through soak_client.mjs).
//
//   keys <count> <seed>                      {"keys": [{"key", "address"}]}: secp256k1 keys and
//                                            their 0x addresses, the same for the same seed
//   upload <gateway> <jobs.json> <out.json>  each job {"name", "size", "seed", "private",
//                                            "owner"} uploaded by its owner's key, the owners'
//                                            lanes side by side and each lane's files one after
//                                            another (one owner's transactions in sequence); out:
//                                            {"files": [{"name", "intent_id", "data_key",
//                                            "sha256", "size", "ms"} or {"name", "error"}]}
//   terminate <gateway> <deals.json>        each deal {"intent_id", "owner"} terminated by its
//                                            owner, one after another, each until its block ran
//                                            it (a refusal fails the command)
//   download <gateway> <files.json> <out.json>
//                                            each file of an upload's out read back from the
//                                            miners the manifest names (no gateway fall-back)
//                                            and compared byte for byte; out: {"files": [{"name",
//                                            "intact", "error"}]}
//
// With SOAK_SIDECAR (the URL of a zelk-miner upload-sidecar) and SOAK_SIDECAR_TOKEN, uploads go
// first through the sidecar, as the desktop shell's native side sends them, and the upload's out
// also lists how each shard went: "sidecar": [{"intent_id", "segment_id", "shard_index", "path"
// ("p2p-direct" / "p2p-relay") or "code" (the sidecar's refusal)}]. SOAK_RELAYED_ENDPOINTS
// (comma-separated) names the endpoints of miners behind a NAT: their shards are read through
// the gateway's shard relay, which reaches them through their relay circuit.
//
// File bytes come from the name's seed alone, so the download side makes them again to compare.
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { ChainApi } from "../../clients/desktop/ui/src/chain/chainApi";
import { compressedPublicKey, privateKeyAddress, signDigestWithKey } from "../../clients/desktop/ui/src/chain/tx/keys";
import { sendTerminateDeal } from "../../clients/desktop/ui/src/app/flows/uploads/terminateDeal";
import { accountContext } from "../../clients/desktop/ui/src/chain/tx/submit";
import type { SegmentCipher, ShardCodec } from "../../clients/desktop/ui/src/downloads/codec";
import { downloadFile, joinParts } from "../../clients/desktop/ui/src/downloads/downloadFile";
import { downloadPrivateFile } from "../../clients/desktop/ui/src/downloads/downloadPrivateFile";
import type { PrivateApi } from "../../clients/desktop/ui/src/downloads/privatePlan";
import { bytesToBase64 } from "../../clients/desktop/ui/src/encoding/base64";
import { decodeShards } from "../../clients/desktop/ui/src/uploads/erasure";
import { merkleRoot, shardHashAsync } from "../../clients/desktop/ui/src/uploads/merkle";
import { memorySessionStore } from "../../clients/desktop/ui/src/uploads/resumeRecords";
import { decryptSegment, segmentChainNext, segmentPlanHashHex } from "../../clients/desktop/ui/src/uploads/segmentCrypto";
import type { DirectUploadRequest } from "../../clients/desktop/ui/src/uploads/sidecarUpload";
import type { DirectUploadBridge } from "../../clients/desktop/ui/src/uploads/shardTypes";
import { upload } from "../../clients/desktop/ui/src/uploads/uploadRun";
import { fileBytes } from "../../clients/desktop/ui/bench/transfer/transferNet";

// The EVM chain id of zelk-testnet-v2's upload signatures.
const EVM_CHAIN_ID = 62026;

interface Job {
  name: string;
  size: number;
  seed: number;
  private: boolean;
  owner: string;
}

interface Uploaded {
  name: string;
  intent_id?: string;
  data_key?: string;
  sha256?: string;
  size?: number;
  ms?: number;
  error?: string;
}

// 32 bytes derived from `seed` and `label` (a private file's data key and nonce base).
function derived(seed: number, label: string): Uint8Array {
  return new Uint8Array(createHash("sha256").update(`${label}:${seed}`).digest());
}

const sha256Hex = (data: Uint8Array): string => createHash("sha256").update(data).digest("hex");
const message = (err: unknown): string => (err instanceof Error ? err.message : String(err));

function keys(count: number, seed: number): object {
  const out: Array<{ key: string; address: string }> = [];
  for (let i = 0; i < count; i++) {
    const key = "0x" + createHash("sha256").update(`soak-key:${seed}:${i}`).digest("hex");
    out.push({ key, address: privateKeyAddress(key).toLowerCase() });
  }
  return { keys: out };
}

interface SidecarShard {
  intent_id: string;
  segment_id: number;
  shard_index: number;
  path?: string;
  code?: string;
}

// The desktop bridge's uploads_direct, as its native side runs it: the payload to the sidecar's
// /v1/upload with its token, the answer's receipt back; each answer recorded in `log`.
function sidecarBridge(url: string, token: string, log: SidecarShard[]): DirectUploadBridge {
  return {
    async uploadDirect(payload: unknown): Promise<unknown> {
      const p = payload as DirectUploadRequest;
      const entry: SidecarShard = { intent_id: p.intent_id, segment_id: p.segment_id, shard_index: p.shard_index };
      log.push(entry);
      const body = JSON.stringify({
        intent_id: p.intent_id,
        segment_id: p.segment_id,
        segment_root: p.segment_root,
        shard_index: p.shard_index,
        shard_hash: p.shard_hash,
        shard_size: p.shard_size,
        // The engine gives a larger shard as bytes (`data`), which the native side gathers in
        // pieces; the sidecar takes one body with its text.
        data_base64: p.data_base64 || (p.data ? Buffer.from(p.data.buffer, p.data.byteOffset, p.data.byteLength).toString("base64") : ""),
        auth: p.auth,
      });
      try {
        const reply = await fetch(`${url}/v1/upload`, {
          method: "POST",
          headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
          body,
          signal: AbortSignal.timeout(90_000),
        });
        const answer = (await reply.json().catch(() => ({}))) as { path?: string; receipt?: unknown; code?: string; error?: string };
        if (reply.ok && answer.receipt) {
          entry.path = String(answer.path ?? "");
          return { ok: true, receipt: answer.receipt };
        }
        entry.code = String(answer.code ?? `http_${reply.status}`);
        return { ok: false, code: entry.code, error: answer.error ?? "", status: reply.status };
      } catch (err) {
        entry.code = "sidecar_unreachable";
        return { ok: false, code: entry.code, error: message(err) };
      }
    },
    async cancelDirect(): Promise<unknown> {
      return false;
    },
  };
}

async function uploadOne(api: ChainApi, job: Job, bridge?: DirectUploadBridge): Promise<Uploaded> {
  const data = fileBytes(job.size, job.seed);
  const encryption = job.private ? { dataKey: derived(job.seed, "data-key"), nonceBase: derived(job.seed, "nonce") } : undefined;
  const t0 = performance.now();
  const result = await upload(api, {
    master: privateKeyAddress(job.owner),
    fileName: job.name,
    data,
    dataShards: 4,
    parityShards: 2,
    durationSeconds: 86_400,
    owner: { privateKey: job.owner },
    uploadAuth: { privateKey: job.owner, evmChainId: EVM_CHAIN_ID },
    sessionStore: memorySessionStore(),
    // With miners behind a NAT their endpoints are loopback ones nobody can use: their shards
    // go through the gateway's relay when the sidecar did not take them, as in the field.
    allowLocalEndpoints: !bridge,
    shardRetries: 3,
    retryBaseDelayMs: 200,
    finalizePollIntervalMs: 200,
    ...(encryption ? { encryption, ownerVaultKey: derived(job.seed, "vault"), ownerPrivateKey: job.owner } : {}),
  }, bridge ? { bridge } : {});
  const view = (await api.getIntent(result.intentId)) as { status?: string };
  if (view.status !== "finalized") throw new Error(`intent ${result.intentId} is ${view.status ?? "unknown"}, not finalized`);
  return {
    name: job.name,
    intent_id: result.intentId,
    data_key: encryption ? bytesToBase64(encryption.dataKey) : "",
    sha256: sha256Hex(data),
    size: job.size,
    ms: Math.round(performance.now() - t0),
  };
}

async function uploadAll(gateway: string, jobsPath: string, outPath: string): Promise<number> {
  const jobs = JSON.parse(readFileSync(jobsPath, "utf8")) as Job[];
  const api = new ChainApi(gateway);
  const sidecar = process.env.SOAK_SIDECAR ?? "";
  const shards: SidecarShard[] = [];
  const bridge = sidecar ? sidecarBridge(sidecar, process.env.SOAK_SIDECAR_TOKEN ?? "", shards) : undefined;
  const lanes = new Map<string, Job[]>();
  for (const j of jobs) lanes.set(j.owner, [...(lanes.get(j.owner) ?? []), j]);
  const done: Uploaded[] = [];
  await Promise.all(
    [...lanes.values()].map(async (lane) => {
      for (const job of lane) {
        try {
          done.push(await uploadOne(api, job, bridge));
        } catch (err) {
          done.push({ name: job.name, error: message(err) });
        }
        console.log(`soak-client: upload ${job.name} (${job.size} bytes${job.private ? ", private" : ""}): ${done.at(-1)?.error ?? "finalized"}`);
      }
    }),
  );
  writeFileSync(outPath, JSON.stringify({ files: done, ...(bridge ? { sidecar: shards } : {}) }));
  return 0;
}

const codec: ShardCodec = { shardHash: (d) => shardHashAsync(d), merkleRoot, decodeShards };
const cipher: SegmentCipher = { decryptSegment, segmentPlanHashHex, segmentChainNext };

async function downloadAll(gateway: string, filesPath: string, outPath: string, seeds: Map<string, number>): Promise<number> {
  const files = (JSON.parse(readFileSync(filesPath, "utf8")) as { files: Uploaded[] }).files.filter((f) => f.intent_id);
  const chain = new ChainApi(gateway);
  // Every byte from the miners: the gateway's whole-file fall-back is refused.
  // A miner behind a NAT is read through the gateway's shard relay (one shard, checked by the
  // engine against its hash like any other).
  const relayed = new Set((process.env.SOAK_RELAYED_ENDPOINTS ?? "").split(",").filter((e) => e !== ""));
  const api: PrivateApi = Object.assign(Object.create(chain) as ChainApi, {
    downloadIntentBinary: () => Promise.reject(new Error("gateway fall-back refused by the soak")),
    shardLocation: (endpoint: string, shardHash: string, intentId: string) =>
      relayed.has(endpoint)
        ? { base: gateway, path: `/shards/${encodeURIComponent(shardHash)}?intent=${encodeURIComponent(intentId)}` }
        : chain.shardLocation(endpoint, shardHash, intentId),
    downloadBlock: (base: string, block: string, signal?: AbortSignal | null) =>
      relayed.has(base) ? Promise.reject(new Error("a miner behind a NAT has no block route here")) : chain.downloadBlock(base, block, signal),
  });
  const out: Array<{ name: string; intact: boolean; error: string }> = [];
  for (const f of files) {
    try {
      // A file comes back as its segments' parts.
      const got = f.data_key
        ? await downloadPrivateFile(api, f.intent_id!, { codec, cipher, allowLocalEndpoints: true, dataKeyBase64: f.data_key })
        : await downloadFile(api, f.intent_id!, "", { codec, allowLocalEndpoints: true });
      const data = joinParts(got.parts);
      const seed = seeds.get(f.name);
      const want = seed === undefined ? undefined : fileBytes(f.size ?? 0, seed);
      const same = want !== undefined && data.length === want.length && Buffer.compare(Buffer.from(data), Buffer.from(want)) === 0;
      out.push({ name: f.name, intact: same, error: same ? "" : `bytes differ (${data.length} bytes read, ${f.size} uploaded)` });
    } catch (err) {
      out.push({ name: f.name, intact: false, error: message(err) });
    }
  }
  writeFileSync(outPath, JSON.stringify({ files: out }));
  return 0;
}

async function terminateAll(gateway: string, dealsPath: string): Promise<number> {
  const deals = JSON.parse(readFileSync(dealsPath, "utf8")) as Array<{ intent_id: string; owner: string }>;
  const api = new ChainApi(gateway);
  for (const d of deals) {
    const master = privateKeyAddress(d.owner);
    const signer = {
      addressHex: master,
      compressedPublicKey: Buffer.from(compressedPublicKey(d.owner)).toString("hex"),
      signDigest: async (digest: Uint8Array) => signDigestWithKey(digest, d.owner),
    };
    const before = (await accountContext(api, master)).sequence;
    // A deal of many segments terminates in one message whose gas grows with them.
    const sent = (await sendTerminateDeal(api, { master, signer }, d.intent_id, 20_000_000)) as { txhash?: string; tx_hash?: string };
    const hash = String(sent.txhash ?? sent.tx_hash ?? "");
    const until = Date.now() + 120_000;
    while ((await accountContext(api, master)).sequence <= before) {
      if (Date.now() > until) throw new Error(`the termination of ${d.intent_id} was not included in 120 s`);
      await new Promise((r) => setTimeout(r, 200));
    }
    const result = (hash ? await api.getTxResult(hash).catch(() => ({})) : {}) as { code?: number; log?: string };
    if (Number(result.code ?? 0) !== 0) throw new Error(`the termination of ${d.intent_id} failed: ${result.log ?? ""}`);
  }
  return 0;
}

export async function main(argv: string[]): Promise<number> {
  const [command, ...rest] = argv;
  if (command === "keys" && rest.length === 2) {
    console.log(JSON.stringify(keys(Number(rest[0]), Number(rest[1]))));
    return 0;
  }
  if (command === "upload" && rest.length === 3) return uploadAll(rest[0]!, rest[1]!, rest[2]!);
  if (command === "terminate" && rest.length === 2) return terminateAll(rest[0]!, rest[1]!);
  if (command === "download" && rest.length === 4) {
    const jobs = JSON.parse(readFileSync(rest[3]!, "utf8")) as Job[];
    return downloadAll(rest[0]!, rest[1]!, rest[2]!, new Map(jobs.map((j) => [j.name, j.seed])));
  }
  console.error("usage: soak_client keys <count> <seed> | upload <gateway> <jobs.json> <out.json> | terminate <gateway> <deals.json> | download <gateway> <uploaded.json> <out.json> <jobs.json>");
  return 2;
}
