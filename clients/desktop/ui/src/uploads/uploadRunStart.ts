// The start of an upload run, before anything is paid for: the checks of the options, the
// resume target, the segment size, the plan (planned once more when a stored target turns out
// not to be this file), the run's totals and deadline, and for a continued intent what is
// already done. Intent creation, shard sending and finalisation follow with what this gives.
import { nowUnix } from "./queue/task";
import type { IntentShardEntry } from "./resumeRecords";
import { ProgressReporter } from "./uploadProgress";
import { type PlanSegmentFormat, type SegmentEncryption, type UploadPlan, expectedShardBytes, planUpload } from "./uploadPlan";
import { ResumeMismatchError, type ResumeGateway, type ResumeRecordView, type ResumeTarget, findResumeTarget } from "./resumeTarget";
import { DEFAULT_SEGMENT_PROFILE, UPLOAD_DEADLINE_SECONDS, type UploadRunOptions, holdsOwnerKeyMaterial } from "./uploadRunOptions";

export type { IntentShardEntry };

export interface RunStartGateway extends ResumeGateway {
  getIntentShards(id: string, options?: { signal?: AbortSignal | null }): Promise<{ shards: IntentShardEntry[] }>;
}

// The segment size choice of the segment format (its `resolveSegmentSizeForChain`).
export type RunSegmentSizeResolver = (input: {
  fileSize: number;
  profile: string;
  segmentSize?: number;
  device?: string;
  network?: string;
  memoryBudgetBytes?: number;
  resumeStoredSegmentSize?: number;
  encrypted: boolean;
}) => number;

// What the start of a run needs of the other parts of the engine.
export interface RunStartDeps {
  format: PlanSegmentFormat;
  resolveSegmentSizeForChain: RunSegmentSizeResolver;
  // The run's resume record (the record store's load under the record key); failures count as none.
  loadRecord: () => Promise<ResumeRecordView | null>;
  unwrapDataKey?: (target: ResumeTarget) => Promise<Uint8Array | null>;
  reconcileCreate: (txHash: string) => Promise<boolean>;
  committedSegmentsFromShards: (shards: IntentShardEntry[], dataShards: number, requiredDistinct: number) => number[];
  settledSlotsFromShards: (shards: IntentShardEntry[]) => Map<string, string>;
  // Unix seconds.
  now?: () => number;
}

export interface UploadRunStart {
  plan: UploadPlan;
  // Plaintext bytes and plaintext segment size.
  fileSize: number;
  plainSegmentSize: number;
  target: ResumeTarget | null;
  // The keys the run encrypts with: the caller's, or a continued private intent's.
  encryption: SegmentEncryption | null;
  bytesTotal: number;
  deadline: number;
  doneSegments: number[];
  settledSlots: Map<string, string>;
}

export interface ResumeProgress {
  doneSegments: number[];
  settledSlots: Map<string, string>;
}

// What an existing intent already holds: its done segments and settled slots, read once from
// its shard list; nothing when the list cannot be read.
export async function readResumeProgress(
  api: RunStartGateway,
  intentId: string,
  dataShards: number,
  requiredDistinct: number,
  deps: Pick<RunStartDeps, "committedSegmentsFromShards" | "settledSlotsFromShards">,
  signal?: AbortSignal | null,
): Promise<ResumeProgress> {
  try {
    const { shards } = await api.getIntentShards(intentId, { signal: signal ?? null });
    return { doneSegments: deps.committedSegmentsFromShards(shards, dataShards, requiredDistinct), settledSlots: deps.settledSlotsFromShards(shards) };
  } catch {
    return { doneSegments: [], settledSlots: new Map() };
  }
}

// The chain records an intent's segment size as the stored length of its first segment: for a
// file of one segment that is the segment's own length, not the nominal size it was cut with.
function oneSegmentTarget(target: ResumeTarget): boolean {
  return target.segmentSize > 0 && target.segmentSize === target.fileSize;
}

function fitsPlan(target: ResumeTarget, plan: UploadPlan): boolean {
  if (target.fileRoot !== plan.fileRoot) return false;
  if (target.segmentCount !== 0 && target.segmentCount !== plan.plainSegments) return false;
  if (target.segmentSize === 0 || target.segmentSize === plan.segmentSize) return true;
  return oneSegmentTarget(target) && plan.plainSegments === 1 && target.segmentSize === plan.cipherLength;
}

export async function startUploadRun(api: RunStartGateway, options: UploadRunOptions, reporter: ProgressReporter, deps: RunStartDeps): Promise<UploadRunStart> {
  reporter.update({ stage: "init" });
  const { data, readSegment, signal } = options;
  if (!data && !readSegment) throw new Error("upload requires data or readSegment");
  const fileSize = data ? data.length : Number(options.fileSize);
  if (!Number.isSafeInteger(fileSize) || fileSize <= 0) throw new Error("upload requires a positive safe-integer fileSize");
  if ((options.collectionId ?? "").trim() !== "" && !options.encryption) {
    throw new Error("collection uploads must be private: a public intent has no key envelope");
  }
  const callerEncryption = options.encryption ?? null;
  const search = { owner: options.master, plainSize: fileSize, private: callerEncryption !== null, signal: signal ?? null } as const;
  const found = await findResumeTarget(
    api,
    { ...search, ...(options.resume === false ? { resume: false } : {}), ...(options.resumeIntentId ? { resumeIntentId: options.resumeIntentId } : {}) },
    {
      loadRecord: deps.loadRecord,
      reconcileCreate: deps.reconcileCreate,
      ...(deps.unwrapDataKey && holdsOwnerKeyMaterial(options) ? { unwrapDataKey: deps.unwrapDataKey } : {}),
    },
  );
  let target = found.target;
  let encryption: SegmentEncryption | null = callerEncryption;
  if (target?.encrypted && found.dataKey && target.nonceBase) encryption = { dataKey: found.dataKey, nonceBase: target.nonceBase };

  const segmentSizeFor = (t: ResumeTarget | null) => {
    const input: Parameters<RunSegmentSizeResolver>[0] = {
      fileSize,
      profile: options.segmentProfile ?? DEFAULT_SEGMENT_PROFILE,
      encrypted: t ? t.encrypted : callerEncryption !== null,
    };
    if (options.segmentSize !== undefined) input.segmentSize = options.segmentSize;
    if (options.segmentDevice !== undefined) input.device = options.segmentDevice;
    if (options.segmentNetwork !== undefined) input.network = options.segmentNetwork;
    if (options.segmentMemoryBudgetBytes !== undefined) input.memoryBudgetBytes = options.segmentMemoryBudgetBytes;
    // A target whose view gave no segment size (0), or only its one segment's length, leaves
    // the choice to the profile (the plan must then still fit the target).
    if (t && t.segmentSize > 0 && !oneSegmentTarget(t)) input.resumeStoredSegmentSize = t.segmentSize;
    return deps.resolveSegmentSizeForChain(input);
  };
  const planWith = (segmentSize: number, keys: SegmentEncryption | null) => {
    const o: Parameters<typeof planUpload>[0] = {
      segmentSize,
      encryption: keys,
      dataShards: options.dataShards,
      parityShards: options.parityShards,
      signal: signal ?? null,
      format: deps.format,
      fileSize,
    };
    if (data) o.data = data;
    if (readSegment) o.readSegment = readSegment;
    if (options.hashSegment) o.hashSegment = options.hashSegment;
    return planUpload(o);
  };

  let plainSegmentSize = segmentSizeFor(target);
  reporter.update({ stage: "erasure" });
  let plan = await planWith(plainSegmentSize, encryption);
  if (target && !fitsPlan(target, plan)) {
    if ((options.resumeIntentId ?? "").trim() !== "") throw new ResumeMismatchError();
    // The stored upload was of another file under the same name and size: start afresh.
    target = null;
    encryption = callerEncryption;
    plainSegmentSize = segmentSizeFor(null);
    plan = await planWith(plainSegmentSize, encryption);
  }
  const shardsPerSegment = options.dataShards + options.parityShards;
  const bytesTotal = expectedShardBytes(plan.cipherLength, plan.segmentSize, plan.plainSegments, shardsPerSegment, options.dataShards);
  const deadline = (deps.now ?? nowUnix)() + UPLOAD_DEADLINE_SECONDS;
  reporter.update({ stage: "erasure", segmentsTotal: plan.plainSegments, shardsTotal: plan.plainSegments * shardsPerSegment, bytesTotal });

  let progress: ResumeProgress = { doneSegments: [], settledSlots: new Map() };
  if (target) {
    reporter.update({ stage: "creating_intent", intentId: target.intentId });
    progress = await readResumeProgress(api, target.intentId, options.dataShards, target.requiredDistinct, deps, signal);
  }
  return { plan, fileSize, plainSegmentSize, target, encryption, bytesTotal, deadline, ...progress };
}
