// One file up and back through the page's flows against the engines alone, in the same run: the
// upload through the desktop upload queue host (the task queued as the data page's upload form
// queues a file the native dialog chose, its source read in the native side's 16 MiB ranges,
// the host's own run loop driving the engine, the owner's signer) against one run of the upload
// engine with the whole file in memory; then the download through the data page's download flow
// (`runStoredFileDownload`: the manifest read from the gateway, the road chosen, the public
// shard road's segments fetched, verified, decoded and handed to the native shard session, here
// a stand-in writing them to a file) against the shard engine given the plan and keeping the
// bytes. See bench/page-transfer.mjs.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { open, type FileHandle } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { runStoredFileDownload } from "../../src/app/flows/downloads/runDownload";
import type { DownloadsBridge } from "../../src/bridge/bridge";
import { ChainApi } from "../../src/chain/chainApi";
import type { SegmentCipher, ShardCodec } from "../../src/downloads/codec";
import { downloadFile } from "../../src/downloads/downloadFile";
import type { ShardApi } from "../../src/downloads/shardFetch";
import { DesktopUploadQueueHost } from "../../src/uploads/queue/host";
import type { UploadTask } from "../../src/uploads/queue/task";
import { decodeShards } from "../../src/uploads/erasure";
import { merkleRoot, shardHashAsync } from "../../src/uploads/merkle";
import { hashShardInWorkers } from "../../src/uploads/shardHashPool";
import { signDigestOffPage } from "../../src/uploads/signaturePool";
import type { TxSigner } from "../../src/chain/tx/txSigner";
import { installBenchWorker } from "./nodeWorker";
import { committedSegmentsFromShards } from "../../src/uploads/resumeRecords";
import { decryptSegment, segmentChainNext, segmentPlanHashHex } from "../../src/uploads/segmentCrypto";
import { upload } from "../../src/uploads/uploadRun";
import { createAgentUploadSigner, createOwnerUploadSigner } from "../../src/uploads/uploadSigners";
import { keyTxSigner } from "../../test/txSigner";
import { MIB, OWNER, OWNER_KEY, fileBytes, fmt, mbps, sha256Hex, startTransferNet, storedPlan, timedUpload } from "./transferNet";

export interface PageBenchArgs {
  mib: number;
  segmentMib: number;
  blockInterval: string;
}

const CODEC: ShardCodec = { shardHash: (d) => shardHashAsync(d), hashShard: hashShardInWorkers, merkleRoot, decodeShards };
const CIPHER: SegmentCipher = { decryptSegment, segmentPlanHashHex, segmentChainNext };

// The native shard session of the download commands, here writing each segment at its place in
// `path` as the native side writes the download's file.
function fileShardSession(path: string): DownloadsBridge {
  let file: FileHandle | undefined;
  let segmentSize = 0;
  let written = 0;
  const session = {
    async shardStart(options: unknown) {
      segmentSize = Number((options as { segmentSize?: unknown }).segmentSize ?? 0);
      file = await open(path, "w");
      return { completedSegments: [] };
    },
    async shardWrite(_intentId: string | null, index: number | null, bytes: Uint8Array) {
      await file!.write(bytes, 0, bytes.length, (index ?? 0) * segmentSize);
      written += 1;
      return { completedSegments: written };
    },
    async shardFinish() {
      await file!.sync();
      await file!.close();
      return { path };
    },
    async shardCancel() {
      await file?.close();
    },
    active: async () => [],
    shardStatus: async () => null,
  };
  return session as unknown as DownloadsBridge;
}

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  };
}

// The native range read of the upload commands, here from the file itself.
async function readRange(path: string, offset: number, length: number): Promise<Uint8Array> {
  const file = await open(path, "r");
  try {
    const out = new Uint8Array(length);
    const { bytesRead } = await file.read(out, 0, length, offset);
    return out.subarray(0, bytesRead);
  } finally {
    await file.close();
  }
}

// The desktop's wallet signer signs in the native side, off the page's thread; its stand-in here
// signs with the owner's key in the uploads' signature worker, so that the page's thread carries
// what it carries in the window.
function nativeSignerStandIn(): TxSigner {
  return { ...keyTxSigner(OWNER_KEY), signDigest: (digest) => signDigestOffPage(OWNER_KEY, digest) };
}

// Queues the file at `path` on a queue host of the owner's wallet and waits for its task to
// complete; the task as it ended and the milliseconds from the queueing.
async function hostUpload(gateway: string, path: string, name: string, size: number): Promise<{ task: UploadTask; ms: number; engineStartMs: number; engineMs: number }> {
  const api = new ChainApi(gateway);
  let engineStart = NaN;
  let engineEnd = NaN;
  let settle: (task: UploadTask) => void = () => undefined;
  const settled = new Promise<UploadTask>((done) => (settle = done));
  const host = new DesktopUploadQueueHost<ChainApi>({
    api,
    wallet: { address: OWNER, signer: nativeSignerStandIn() },
    engine: {
      // The miners' loopback endpoints are taken as a user's public miners are (shards straight
      // to them, as in the engine's own run), not through the node's relay.
      upload: (client, options) => {
        engineStart = performance.now();
        return upload(client, { ...options, allowLocalEndpoints: true }).finally(() => (engineEnd = performance.now()));
      },
      uploadSigner: (client, who) => ("agent" in who ? createAgentUploadSigner(client, who.agent) : createOwnerUploadSigner(client, { master: who.owner.master, signer: who.owner.signer })),
      committedSegmentsFromShards,
    },
    storage: memoryStorage(),
    funds: { balanceWei: async (address) => (await api.getBalance(address)).balance },
    terminateIntent: async () => ({ ok: false, reason: "terminate_unavailable", retryable: false }),
    appendRecord: async () => false,
    resolveAgentSecret: async () => undefined,
    ensureVaultKey: async () => undefined,
    listAgentKeys: async () => [],
    statSource: async () => ({ size }),
    readSourceRange: readRange,
    onCompleted: (task) => settle(task),
    onFailed: (task) => settle(task),
    onTerminated: (task) => settle(task),
  });
  await host.start();
  try {
    const t0 = performance.now();
    const queued = await host.enqueue({ name, size, path, access: "public", duration: 86_400 });
    void host.kick();
    const task = await settled;
    const ms = performance.now() - t0;
    if (task.id !== queued.id || task.status !== "completed") throw new Error(`the queued upload ended ${task.status}: ${task.lastError}`);
    return { task, ms, engineStartMs: engineStart - t0, engineMs: engineEnd - engineStart };
  } finally {
    host.stop();
  }
}

export async function runPageBench(args: PageBenchArgs): Promise<number> {
  installBenchWorker();
  const size = args.mib * MIB;
  const engineData = fileBytes(size, 52);
  const pageData = fileBytes(size, 53);
  const dir = mkdtempSync(join(tmpdir(), "page-transfer-"));
  const source = join(dir, "page-bench.bin");
  writeFileSync(source, pageData);
  console.log(
    `page-transfer: a ${args.mib} MiB public file up and back through the page's flows and through the engines alone, 4+2 shards, fakenet node mode (block interval ${args.blockInterval}) and three zelk-miner daemons on loopback`,
  );
  const net = await startTransferNet(args.blockInterval);
  let failed = false;
  try {
    const engineUp = await timedUpload(net.gateway, engineData, "engine-bench.bin", args.segmentMib, false);
    const pageUp = await hostUpload(net.gateway, source, "page-bench.bin", size);
    const enginePlan = await storedPlan(net, engineUp.result.intentId, "engine-bench.bin", 4, 2);
    const pagePlan = await storedPlan(net, pageUp.task.intentId, "page-bench.bin", 4, 2);

    const gateway = new ChainApi(net.gateway);
    const fetchShards = {
      downloadShard: (endpoint: string, hash: string, intentId: string, signal?: AbortSignal | null) => gateway.downloadShard(endpoint, hash, intentId, signal),
      downloadBlock: (endpoint: string, id: string, signal?: AbortSignal | null) => gateway.downloadBlock(endpoint, id, signal),
    };
    const engineApi: ShardApi = { getManifest: async () => ({ plan: enginePlan.manifestPlan }), ...fetchShards };
    const t0 = performance.now();
    const engineDown = await downloadFile(engineApi, enginePlan.intentId, OWNER, { codec: CODEC, allowLocalEndpoints: true });
    const engineDownMs = performance.now() - t0;
    const engineOk = sha256Hex(engineDown.parts) === sha256Hex(engineData);

    const target = join(dir, "page-bench.downloaded");
    let snapshots = 0;
    const t1 = performance.now();
    const outcome = await runStoredFileDownload(
      {
        api: gateway,
        downloads: fileShardSession(target),
        codec: CODEC,
        cipher: CIPHER,
        allowLocalEndpoints: true,
        batchRunning: false,
        shardRunning: () => false,
        isPaused: () => false,
        signal: new AbortController().signal,
        onSnapshot: () => void snapshots++,
        onShardStart: () => undefined,
        onRangedStart: () => undefined,
        saveBlob: async () => "",
        recoverDataKey: async () => "",
      },
      { intentId: pagePlan.intentId, fileName: "page-bench.bin", fileSize: size, private: false, stopReason: "" },
    );
    const pageDownMs = performance.now() - t1;
    if (outcome.kind !== "saved" || outcome.road !== "shards") throw new Error(`the page's download ended ${JSON.stringify(outcome)}`);
    const pageOk = sha256Hex(readFileSync(outcome.path)) === sha256Hex(pageData);

    const line = (label: string, ms: number, note: string) => console.log(`  ${label.padEnd(16)} ${fmt(ms / 1000, 2).padStart(7)} s ${fmt(mbps(size, ms)).padStart(8)} MB/s   ${note}`);
    console.log(`  segment size ${enginePlan.segmentSize / MIB} MiB (engine run, its manual profile) and ${pagePlan.segmentSize / MIB} MiB (queue host, the page's "auto" profile for the desktop)`);
    line("engine upload", engineUp.totalMs, "upload(): the whole file in memory, owner-signed, to finalised");
    line(
      "page upload",
      pageUp.ms,
      `the queue host: queued from a file path, read in 16 MiB ranges, run by the host's loop to completed (attempt ${pageUp.task.attempt}): the engine started at ${fmt(pageUp.engineStartMs / 1000, 2)} s and ran ${fmt(pageUp.engineMs / 1000, 2)} s`,
    );
    line("engine download", engineDownMs, `downloadFile() given the plan (sha256 ${engineOk ? "matches" : "DIFFERS"})`);
    line(
      "page download",
      pageDownMs,
      `runStoredFileDownload(): the manifest from the gateway, the public shard road, ${snapshots} progress snapshots, each segment written by the native shard session's stand-in to the target file (sha256 ${pageOk ? "matches" : "DIFFERS"})`,
    );
    console.log(`  ratio page / engine upload: ${fmt(mbps(size, pageUp.ms) / mbps(size, engineUp.totalMs), 3)}`);
    console.log(`  ratio page / engine download: ${fmt(mbps(size, pageDownMs) / mbps(size, engineDownMs), 3)}`);
    failed = !engineOk || !pageOk;
    if (failed) console.log("FAILED: a download's bytes differ from the uploaded file's");
  } finally {
    await net.stop();
    rmSync(dir, { recursive: true, force: true });
  }
  return failed ? 1 : 0;
}
