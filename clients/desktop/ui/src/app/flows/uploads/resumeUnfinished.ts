// An unfinished storage order of the wallet carried on with the file the user picks again: the
// picked file is checked against the order's size before any chain work, then the upload engine
// resumes the order's intent in the operation queue, paid by the chosen agent key, and the
// dialog follows its progress.
import { formatSize } from "../../../format/sizes";
import { describeError } from "../../../format/errors";
import { t, tf, type Locale } from "../../../texts/translate";
import type { OpStep } from "../../../ui/opFlow";
import type { AgentSecret } from "../../../uploads/queue/host";
import { ResumeMismatchError, UploadResumeError } from "../../../uploads/resumeTarget";
import type { UploadProgressSnapshot } from "../../../uploads/uploadProgress";
import { uploadPercent } from "../../../uploads/uploadProgress";
import { chainFileSizeOf } from "../../../uploads/uploadQuoteSizing";
import { resumeFingerprint } from "./uploadStart";
import type { UploadRunOptions, UploadRunResult } from "../../../uploads/uploadRunOptions";
import { DATA_SHARDS, PARITY_SHARDS } from "../../../lib/storageGeometry";
import { abortError, isAbortError } from "../../../lib/async";

export interface ResumableOrder {
  intentId: string;
  fileName: string;
  fileSize: number;
  encrypted: boolean;
  segmentSize: number;
  durationSeconds: number;
  committedSegments: number;
  segmentCount: number;
}

export interface PickedFile {
  name: string;
  size: number;
}

export type ResumeStep = "prepare" | "transfer" | "finalize";

export const RESUME_STEPS: readonly ResumeStep[] = ["prepare", "transfer", "finalize"];

export function resumeSteps(locale: Locale): OpStep[] {
  return [
    { id: "prepare", label: t(locale, "up_step_prepare") },
    { id: "transfer", label: t(locale, "up_step_transfer") },
    { id: "finalize", label: t(locale, "up_step_finalize") },
  ];
}

// Why the picked file cannot be the order's, before any chain work: the size the chain would
// record for it differs from the order's. Empty when it may be.
export function resumeFileRefusal(locale: Locale, order: ResumableOrder, picked: PickedFile): string {
  if (!(order.fileSize > 0)) return "";
  if (chainFileSizeOf(picked.size, order.encrypted, order.segmentSize) === order.fileSize) return "";
  if (order.encrypted) return t(locale, "data_resume_mismatch");
  return tf(locale, "data_resume_wrong_file", { size: formatSize(picked.size), expected: formatSize(order.fileSize) });
}

// The dialog's step for a progress text of the engine, or for a detailed stage.
// ("完成" is "done", "分片" "shard"; written with escapes: the shipped scripts stay ASCII,
// vite.config.ts.)
export function resumeStepOfText(text: string): ResumeStep | null {
  if (/final|\u5b8c\u6210|done/i.test(text)) return "finalize";
  if (/upload|shard|\u5206\u7247/i.test(text)) return "transfer";
  return null;
}

export function resumeStepOfStage(stage: string): ResumeStep | null {
  if (stage === "finalizing" || stage === "done") return "finalize";
  if (stage === "uploading" || stage === "committing" || stage === "creating_intent") return "transfer";
  return null;
}

// The detail line of a detailed progress snapshot: stage, percent, bytes done of total.
export function resumeDetail(s: UploadProgressSnapshot): string {
  const percent = Math.floor(uploadPercent(s));
  const bytes = s.bytesTotal > 0 ? ` · ${formatSize(s.bytesDone)} / ${formatSize(s.bytesTotal)}` : "";
  return `${s.stage} · ${percent}%${bytes}`;
}

const isAbort = (err: unknown, signal: AbortSignal) => signal.aborted || isAbortError(err);

const RESUME_REASON_KEYS: Readonly<Record<UploadResumeError["reason"], string>> = {
  intent_finished: "data_resume_finished",
  key_unavailable: "data_resume_no_key",
  nonce_unavailable: "data_resume_no_nonce",
};

// What the failed dialog says.
export function resumeFailureText(locale: Locale, err: unknown, signal: AbortSignal): string {
  if (isAbort(err, signal)) return t(locale, "up_cancelled_locked");
  if (err instanceof ResumeMismatchError) return t(locale, "data_resume_mismatch");
  if (err instanceof UploadResumeError) return t(locale, RESUME_REASON_KEYS[err.reason]);
  return describeError(err, locale, t(locale, "up_failed"));
}

export class ResumeKeyError extends Error {
  constructor(readonly key: "up_agent_key_missing" | "up_err_no_key") {
    super(key);
    this.name = "ResumeKeyError";
  }
}

export interface ResumeDeps {
  address: string;
  agentAddress: string;
  agentPermissions: readonly string[];
  // The stored secret of the agent key, opened; none when missing or unreadable.
  agentSecret(): Promise<AgentSecret | null>;
  vaultKey(): Promise<Uint8Array | null | undefined>;
  ecdhSharedSecret?: UploadRunOptions["ecdhSharedSecret"];
  agentKeys(): Promise<NonNullable<UploadRunOptions["agentKeys"]>>;
  // The operation queue with the payment authorisation of the fingerprint.
  run<T>(fingerprint: string, work: () => Promise<T>): Promise<T>;
  upload(options: UploadRunOptions): Promise<UploadRunResult>;
  // Called inside the queue, once the keys are at hand and before the engine starts.
  onReady(): void;
  onStep(step: ResumeStep, detail: string): void;
  signal: AbortSignal;
}

const aborted = () => abortError("aborted");

// Resumes the order's intent with the picked file.
export async function runResume(deps: ResumeDeps, order: ResumableOrder, file: Blob & PickedFile): Promise<UploadRunResult> {
  return deps.run(resumeFingerprint(deps.address, deps.agentAddress, order.intentId, file), async () => {
    if (deps.signal.aborted) throw aborted();
    let secret: AgentSecret | null;
    try {
      secret = await deps.agentSecret();
    } catch {
      secret = null;
    }
    if (!secret?.privateKey) throw new ResumeKeyError("up_agent_key_missing");
    let vault: Uint8Array | null | undefined;
    try {
      vault = await deps.vaultKey();
    } catch {
      vault = null;
    }
    if (order.encrypted && !vault) throw new ResumeKeyError("up_err_no_key");
    const agentKeys = order.encrypted ? await deps.agentKeys() : undefined;
    if (deps.signal.aborted) throw aborted();
    deps.onReady();
    return deps.upload({
      master: deps.address,
      fileName: file.name,
      fileSize: file.size,
      readSegment: async (index: number, size: number) => new Uint8Array(await file.slice(index * size, Math.min(file.size, (index + 1) * size)).arrayBuffer()),
      dataShards: DATA_SHARDS,
      parityShards: PARITY_SHARDS,
      durationSeconds: order.durationSeconds,
      segmentProfile: "auto",
      segmentDevice: "desktop",
      resumeIntentId: order.intentId,
      agent: {
        agentAddress: deps.agentAddress,
        privateKey: secret.privateKey,
        ...(secret.encryptionPrivateKey ? { encryptionPrivateKey: secret.encryptionPrivateKey } : {}),
        permissions: deps.agentPermissions,
      },
      uploadAuth: { privateKey: secret.privateKey },
      ...(vault ? { ownerVaultKey: vault } : {}),
      ...(deps.ecdhSharedSecret ? { ecdhSharedSecret: deps.ecdhSharedSecret } : {}),
      ...(agentKeys ? { agentKeys } : {}),
      signal: deps.signal,
      onProgress: (stage: string, detail: string) => {
        const step = resumeStepOfText(`${stage} ${detail}`);
        if (step) deps.onStep(step, detail || stage);
      },
      onProgressDetail: (s: UploadProgressSnapshot) => {
        const step = resumeStepOfStage(s.stage);
        if (step) deps.onStep(step, resumeDetail(s));
      },
    });
  });
}

export function resumeKeyErrorText(locale: Locale, err: unknown): string | null {
  return err instanceof ResumeKeyError ? t(locale, err.key) : null;
}
