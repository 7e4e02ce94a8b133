// The whole upload of one file through the upload engine (`upload`) in Node against fakenet's
// node mode and three real miners, against the miners' own HTTP intake of the same shard
// documents in the same run. See bench/upload-transfer.mjs for the command.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { ChainApi } from "../../src/chain/chainApi";
import { clampConcurrency, runWithConcurrency } from "../../src/uploads/shardConcurrency";
import { encodeSegment } from "../../src/uploads/segmentEncoder";
import { installBenchWorker } from "./nodeWorker";
import { startIntakeMiner, type PlannedShard } from "./intakeMiner";
import { MIB, type SendingTally, type SentChunk, type TimedUpload, fileBytes, fmt, mbps, printStages, startTransferNet, storedPlan, tallySending, timedUpload } from "./transferNet";

export interface UploadBenchArgs {
  mib: number;
  segmentMib: number;
  blockInterval: string;
  rounds: number;
}

type Doc = { intentId: string; segmentId: number; shardIndex: number; shardHash: string; shardSize: number };

// The chunks of each shard in the order sent, shards in segment and shard order.
function shardsOf(chunks: readonly SentChunk[]): Array<{ doc: Doc; chunks: SentChunk[] }> {
  const byShard = new Map<string, { doc: Doc; chunks: SentChunk[] }>();
  for (const c of chunks) {
    const doc = c.payload as Doc;
    const key = `${doc.segmentId}:${doc.shardIndex}`;
    const entry = byShard.get(key) ?? { doc, chunks: [] };
    entry.chunks.push(c);
    byShard.set(key, entry);
  }
  return [...byShard.values()].sort((a, b) => a.doc.segmentId - b.doc.segmentId || a.doc.shardIndex - b.doc.shardIndex);
}

// One round: a file of its own through the engine, then its chunk documents through the intake.
interface Round {
  run: TimedUpload;
  segmentSize: number;
  shardCount: number;
  shardBytes: number;
  intakeMs: number;
  intakeSending: SendingTally;
  ratio: number;
}

// The reference: the same chunk documents POSTed straight to one fresh miner's /upload by the
// same HTTP client, segment after segment, the segment's shards `workers` at a time.
async function intakeOf(intentId: string, run: TimedUpload, workers: number): Promise<{ ms: number; sending: SendingTally }> {
  const shards = shardsOf(run.sending.chunks);
  const planned: PlannedShard[] = shards.map((s) => ({ segmentId: s.doc.segmentId, shardIndex: s.doc.shardIndex, shardHash: s.doc.shardHash, shardSize: s.doc.shardSize }));
  const intake = await startIntakeMiner(intentId, planned);
  try {
    const api = new ChainApi(intake.url);
    const sending = tallySending(api, false);
    const segments = [...new Set(shards.map((s) => s.doc.segmentId))];
    const t0 = performance.now();
    for (const segment of segments) {
      const results = await runWithConcurrency(
        shards.filter((s) => s.doc.segmentId === segment),
        workers,
        async (s) => {
          for (const c of s.chunks) await api.uploadShardChunk(c.payload, intake.url, c.offset, c.final);
        },
      );
      const failed = results.find((r) => r?.status === "rejected");
      if (failed && failed.status === "rejected") throw failed.reason;
    }
    return { ms: performance.now() - t0, sending };
  } finally {
    await intake.stop();
  }
}

export async function runUploadBench(args: UploadBenchArgs): Promise<number> {
  installBenchWorker();
  const size = args.mib * MIB;
  const rounds = Math.max(1, Math.trunc(args.rounds));
  const workers = clampConcurrency(undefined);
  // The engine reads each file from disk, segment by segment, as the desktop reads a user's file.
  const dir = mkdtempSync(join(tmpdir(), "upload-bench-"));
  console.log(
    `upload-transfer: ${rounds} round${rounds === 1 ? "" : "s"}, each a ${args.mib} MiB public file of its own, 4+2 shards, fakenet node mode (block interval ${args.blockInterval}) and three zelk-miner daemons on loopback; each round's engine upload is followed by the intake of its chunk documents, so that both meet the machine alike`,
  );
  const net = await startTransferNet(args.blockInterval);
  const done: Round[] = [];
  try {
    for (let r = 0; r < rounds; r++) {
      const name = `transfer-bench-${r}.bin`;
      const file = { path: join(dir, name), size };
      writeFileSync(file.path, fileBytes(size, 44 + r));
      const run = await timedUpload(net.gateway, file, name, args.segmentMib, true);
      const plan = await storedPlan(net, run.result.intentId, name, 4, 2);
      rmSync(file.path, { force: true });
      const shards = shardsOf(run.sending.chunks);
      const shardBytes = shards.reduce((n, s) => n + s.doc.shardSize, 0);
      const intake = await intakeOf(plan.intentId, run, workers);
      const ratio = mbps(shardBytes, run.totalMs) / mbps(shardBytes, intake.ms);
      done.push({ run, segmentSize: plan.segmentSize, shardCount: shards.length, shardBytes, intakeMs: intake.ms, intakeSending: intake.sending, ratio });
      // The chunk documents of a round are not needed once its intake has taken them.
      run.sending.chunks.length = 0;
    }
  } finally {
    await net.stop();
    rmSync(dir, { recursive: true, force: true });
  }
  const byRatio = [...done].sort((a, b) => a.ratio - b.ratio);
  const median = byRatio[Math.floor((byRatio.length - 1) / 2)]!;
  const { run, shardBytes, intakeMs, intakeSending } = median;

  // The segments' encoding alone (the encoder's workers, over worker_threads here), once over
  // the segments of one file one after another, for the time split.
  const data = fileBytes(size, 44);
  const encodeStart = performance.now();
  for (let at = 0; at < size; at += median.segmentSize) {
    await encodeSegment({ data: data.subarray(at, Math.min(size, at + median.segmentSize)), dataShards: 4, parityShards: 2, withShards: true });
  }
  const encodeMs = performance.now() - encodeStart;

  const engineFile = mbps(size, run.totalMs);
  const engineShards = mbps(shardBytes, run.totalMs);
  const intakeShards = mbps(shardBytes, intakeMs);
  const segments = Math.ceil(size / median.segmentSize);
  console.log(
    `  segment size ${median.segmentSize / MIB} MiB (${segments} segments), ${median.shardCount} shards, ${fmt(shardBytes / MIB, 0)} MiB of shards in ${run.sending.requests} requests of at most 512 KiB (${[...run.sending.transports].join(", ")}), ${workers} shards at a time`,
  );
  const planning = (d: Round) => d.run.stages.filter((x) => x.stage === "erasure").reduce((n, x) => n + x.ms, 0);
  console.log(
    `  rounds (engine s [planning s, requests in flight s] / intake s = ratio): ${done
      .map((d) => `${fmt(d.run.totalMs / 1000, 2)} [${fmt(planning(d) / 1000, 2)}, ${fmt(d.run.sending.busyMs / 1000, 2)}] / ${fmt(d.intakeMs / 1000, 2)} = ${fmt(d.ratio, 3)}`)
      .join(", ")}; the median round ${done.indexOf(median) + 1} in detail:`,
  );
  console.log(`  engine upload   ${fmt(run.totalMs / 1000, 2).padStart(7)} s   ${fmt(engineFile).padStart(7)} MB/s of file bytes   (${fmt(engineShards)} MB/s of shard bytes)`);
  console.log(`  its stages (from the run's progress reports):`);
  printStages(run);
  const stageMs = (name: string) => run.stages.filter((x) => x.stage === name).reduce((n, x) => n + x.ms, 0);
  const beforeFirst = run.sending.firstStartMs - run.startMs;
  const afterLast = run.startMs + run.totalMs - run.sending.lastEndMs;
  console.log(
    `    around the sending: the first shard request ${fmt(beforeFirst / 1000, 2)} s after the start (planning ${fmt(stageMs("erasure") / 1000, 2)} s, the intent ${fmt(stageMs("creating_intent") / 1000, 2)} s, then ${fmt((beforeFirst - stageMs("init") - stageMs("erasure") - stageMs("creating_intent")) / 1000, 2)} s to the first request), the last answer ${fmt(afterLast / 1000, 2)} s before the end (the last commit and the finalisation)`,
  );
  console.log(
    `    of which shard requests in flight: ${fmt(run.sending.busyMs / 1000, 2)} s; the segments' encoding alone, measured again: ${fmt(encodeMs / 1000, 2)} s (${fmt(mbps(size, encodeMs))} MB/s, one segment at a time in the encoder's workers; the run encodes each segment twice, to plan (hashes, several segments at once) and to send (shards only, the next segment while one is sent))`,
  );
  const mean = (ms: number[]): string => fmt(ms.reduce((a, b) => a + b, 0) / Math.max(1, ms.length), 1);
  const levels = (sending: SendingTally) => Array.from(sending.inFlightMs, (ms, n) => `${n}: ${fmt((ms ?? 0) / 1000, 2)} s`).join(", ");
  console.log(
    `    time by shard requests in flight (from the first request to the last answer) ${levels(run.sending)}; mean request ${mean(run.sending.firstChunkMs)} ms for a shard's first chunk (with its upload authorisation), ${mean(run.sending.laterChunkMs)} ms for the others`,
  );
  console.log(
    `  miner intake    ${fmt(intakeMs / 1000, 2).padStart(7)} s   ${fmt(intakeShards).padStart(7)} MB/s of shard bytes   (the run's chunk documents POSTed to one fresh miner's /upload, upload authorisation off, no chain; same client, same order and concurrency)`,
  );
  console.log(
    `    its time by requests in flight ${levels(intakeSending)}; mean request ${mean(intakeSending.firstChunkMs)} ms for a shard's first chunk, ${mean(intakeSending.laterChunkMs)} ms for the others`,
  );
  console.log(`  ratio engine / intake: ${fmt(median.ratio, 3)} (shard bytes per second over the whole upload against the intake's; the median of the rounds)`);
  console.log(`  ratio shard sending / intake: ${fmt(mbps(shardBytes, run.sending.busyMs) / intakeShards, 3)} (the engine's shard bytes per second while its requests were in flight)`);
  // Other work on the machine slows the two runs unevenly: the figures go with the load they had.
  console.log(
    `  load average at the end: ${loadavg()
      .map((x) => fmt(x, 2))
      .join(" ")} (${cpus().length} cores)`,
  );
  return 0;
}
