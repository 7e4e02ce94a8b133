// The progress of one upload run, shared by all its phases: counters that never move back, a
// detail callback with the whole snapshot and the older callback with a stage and a short text.

export type UploadStage = "init" | "erasure" | "creating_intent" | "uploading" | "committing" | "finalizing" | "done" | "error";

export interface UploadProgressSnapshot {
  stage: UploadStage | string;
  segmentsTotal: number;
  segmentsDone: number;
  shardsTotal: number;
  shardsDone: number;
  bytesTotal: number;
  bytesDone: number;
  currentSegment: number;
  intentId?: string;
  dealId?: string;
  error?: string;
  // Transports used until now.
  transports?: string[];
  // Origins of the endpoints used until now.
  endpoints?: string[];
}

export type ProgressPatch = Partial<UploadProgressSnapshot>;
export type LegacyProgressCallback = (stage: string, detail: string) => void;
export type DetailProgressCallback = (snapshot: UploadProgressSnapshot) => void;

function initialSnapshot(): UploadProgressSnapshot {
  return { stage: "init", segmentsTotal: 0, segmentsDone: 0, shardsTotal: 0, shardsDone: 0, bytesTotal: 0, bytesDone: 0, currentSegment: 0 };
}

function copyOf(s: UploadProgressSnapshot): UploadProgressSnapshot {
  const out = { ...s };
  if (s.transports) out.transports = [...s.transports];
  if (s.endpoints) out.endpoints = [...s.endpoints];
  return out;
}

function legacyDetail(s: UploadProgressSnapshot): string {
  const intent = s.intentId ?? "";
  switch (s.stage) {
    case "uploading":
      if (intent === "") return "";
      return `${intent} ${Math.min(s.currentSegment + 1, s.segmentsTotal || 1)}/${s.segmentsTotal}`;
    case "done":
      return `${intent}|${s.dealId ?? ""}`;
    case "error":
      return s.error ?? "";
    default:
      return intent;
  }
}

function larger(old: number, patch: number | undefined): number {
  return patch === undefined ? old : Math.max(old, patch);
}

export class ProgressReporter {
  private state: UploadProgressSnapshot = initialSnapshot();

  constructor(
    private readonly legacy?: LegacyProgressCallback,
    private readonly detail?: DetailProgressCallback,
  ) {}

  update(patch: ProgressPatch): void {
    const old = this.state;
    const next: UploadProgressSnapshot = { ...old, ...patch };
    next.segmentsDone = larger(old.segmentsDone, patch.segmentsDone);
    next.shardsDone = larger(old.shardsDone, patch.shardsDone);
    next.bytesDone = larger(old.bytesDone, patch.bytesDone);
    if (next.bytesTotal > 0) next.bytesDone = Math.min(next.bytesDone, next.bytesTotal);
    if (patch.transports) next.transports = [...patch.transports];
    if (patch.endpoints) next.endpoints = [...patch.endpoints];
    this.state = next;
    // A callback that fails is the caller's problem, never the run's.
    try {
      this.detail?.(copyOf(next));
    } catch {
      // ignored
    }
    try {
      this.legacy?.(String(next.stage), legacyDetail(next));
    } catch {
      // ignored
    }
  }

  snapshot(): UploadProgressSnapshot {
    return copyOf(this.state);
  }
}

function uploadingPercent(s: UploadProgressSnapshot): number {
  if (s.bytesTotal > 0) return Math.min(90, 15 + 75 * Math.min(1, s.bytesDone / s.bytesTotal));
  if (s.shardsTotal > 0) return Math.min(90, 15 + (75 * s.shardsDone) / s.shardsTotal);
  return 15;
}

// The percent shown for a snapshot (fractional while uploading).
export function uploadPercent(s: UploadProgressSnapshot): number {
  switch (s.stage) {
    case "init":
      return 0;
    case "erasure":
      return 5;
    case "creating_intent":
      return 12;
    case "uploading":
      return uploadingPercent(s);
    case "committing":
      return 92;
    case "finalizing":
      return 96;
    case "done":
      return 100;
    case "error":
      return s.bytesTotal > 0 ? Math.round(Math.min(90, 15 + 75 * Math.min(1, s.bytesDone / s.bytesTotal))) : 0;
    default:
      return 0;
  }
}
