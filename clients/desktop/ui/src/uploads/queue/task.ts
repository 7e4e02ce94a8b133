// The upload task: one queued upload (a file, a text or a bundle) of one wallet, as the queue
// stores it in local storage so that it survives a restart. Times are Unix seconds, amounts
// decimal wei texts.

export const UPLOAD_ACTIVE_STATUSES = ["creating", "queued", "uploading"] as const;
export const UPLOAD_FINISHED_STATUSES = ["completed", "terminated"] as const;
export const UPLOAD_OTHER_STATUSES = ["paused", "needs_source", "failed"] as const;

export type UploadActiveStatus = (typeof UPLOAD_ACTIVE_STATUSES)[number];
export type UploadFinishedStatus = (typeof UPLOAD_FINISHED_STATUSES)[number];
// "creating" is read from documents of earlier versions and never written.
export type UploadStatus = UploadActiveStatus | UploadFinishedStatus | (typeof UPLOAD_OTHER_STATUSES)[number];

// Terminate this long before the intent's deadline when segments are still missing.
export const UPLOAD_TERMINATE_MARGIN_SECONDS = 7_200;
// Finished tasks are kept this long after they finished.
export const UPLOAD_RETENTION_SECONDS = 86_400;
export const MAX_CONCURRENT_UPLOADS = 3;

export interface UploadTask {
  id: string;
  master: string;
  agentAddress: string;
  estimatedCostWei: string;
  sessionId: string;
  batchId: string;
  sessionFeeBudgetWei: string;
  sessionGasBudgetWei: string;
  sessionPlannedIntents: number;
  intentId: string;
  fileName: string;
  fileSize: number;
  privacy: string;
  durationSeconds: number;
  collectionId: string;
  collectionName: string;
  recordKey: string;
  recordKind: string;
  recordDigest: string;
  authFingerprint: string;
  text: string;
  description: string;
  descriptionIntentId: string;
  sourcePath: string;
  sourceOwned: boolean;
  status: UploadStatus;
  stage: string;
  segmentsDone: number;
  segmentsTotal: number;
  bytesDone: number;
  bytesTotal: number;
  attempt: number;
  lastError: string;
  deadlineUnix: number;
  stopRequested: boolean;
  createdAt: number;
  updatedAt: number;
  completedAt: number;
  // Transports and miner endpoints the upload used so far, merged as sets by progress.
  transports?: string[];
  endpoints?: string[];
}

// What the caller gives `createUploadTask`; every field may be left out. `now` overrides the
// clock.
export type UploadTaskInput = Partial<Omit<UploadTask, "status" | "stage" | "createdAt" | "updatedAt" | "completedAt">> & {
  now?: number;
};

export function isActiveStatus(status: unknown): status is UploadActiveStatus {
  return (UPLOAD_ACTIVE_STATUSES as readonly unknown[]).includes(status);
}

export function isFinishedStatus(status: unknown): status is UploadFinishedStatus {
  return (UPLOAD_FINISHED_STATUSES as readonly unknown[]).includes(status);
}

export function nowUnix(): number {
  return Math.floor(Date.now() / 1000);
}

// The platform's random UUID where there is one, else a time-and-random id.
export function newTaskId(): string {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === "function") return uuid.call(globalThis.crypto);
  return `upload_${Date.now().toString(36)}_${Math.random().toString(36).slice(2, 10)}`;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function createUploadTask(input: UploadTaskInput): UploadTask {
  const now = typeof input.now === "number" && Number.isFinite(input.now) ? input.now : nowUnix();
  const planned = Math.trunc(count(input.sessionPlannedIntents));
  return {
    id: text(input.id) || newTaskId(),
    master: text(input.master),
    agentAddress: text(input.agentAddress),
    estimatedCostWei: text(input.estimatedCostWei),
    sessionId: text(input.sessionId),
    batchId: text(input.batchId),
    sessionFeeBudgetWei: text(input.sessionFeeBudgetWei),
    sessionGasBudgetWei: text(input.sessionGasBudgetWei),
    sessionPlannedIntents: planned >= 1 ? planned : 1,
    intentId: text(input.intentId),
    fileName: text(input.fileName),
    fileSize: count(input.fileSize),
    privacy: text(input.privacy),
    durationSeconds: count(input.durationSeconds),
    collectionId: text(input.collectionId),
    collectionName: text(input.collectionName),
    recordKey: text(input.recordKey),
    recordKind: text(input.recordKind),
    recordDigest: text(input.recordDigest),
    authFingerprint: text(input.authFingerprint),
    text: text(input.text),
    description: text(input.description),
    descriptionIntentId: text(input.descriptionIntentId),
    sourcePath: text(input.sourcePath),
    sourceOwned: input.sourceOwned === true,
    status: "queued",
    stage: "init",
    segmentsDone: count(input.segmentsDone),
    segmentsTotal: count(input.segmentsTotal),
    bytesDone: count(input.bytesDone),
    bytesTotal: count(input.bytesTotal),
    attempt: count(input.attempt),
    lastError: text(input.lastError),
    deadlineUnix: count(input.deadlineUnix),
    stopRequested: input.stopRequested === true,
    createdAt: now,
    updatedAt: now,
    completedAt: 0,
  };
}

const STATUSES: readonly string[] = [...UPLOAD_ACTIVE_STATUSES, ...UPLOAD_FINISHED_STATUSES, ...UPLOAD_OTHER_STATUSES];

function texts(value: unknown): string[] | undefined {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : undefined;
}

// A task as a stored document holds it, every field of its kind: a field missing or of another
// kind (an older version's document, a damaged one) reads as its empty value, and a status
// this version does not know as "failed", so that no part of the interface meets a task it
// cannot show. Fields this version does not name are kept as they are.
export function readStoredTask(stored: Record<string, unknown> & { id: string }): UploadTask {
  const task: UploadTask = { ...(stored as object), ...createUploadTask(stored as UploadTaskInput) };
  task.id = stored.id;
  task.status = STATUSES.includes(stored.status as string) ? (stored.status as UploadStatus) : "failed";
  task.stage = text(stored.stage) || task.stage;
  task.createdAt = count(stored.createdAt);
  task.updatedAt = count(stored.updatedAt);
  task.completedAt = count(stored.completedAt);
  const transports = texts(stored.transports);
  const endpoints = texts(stored.endpoints);
  if (transports) task.transports = transports;
  if (endpoints) task.endpoints = endpoints;
  return task;
}

// Stores hand out and keep only copies; the lists are copied too, so a caller's change to
// them never reaches the stored task.
export function cloneTask(task: UploadTask): UploadTask {
  const copy = { ...task };
  if (Array.isArray(task.transports)) copy.transports = [...task.transports];
  if (Array.isArray(task.endpoints)) copy.endpoints = [...task.endpoints];
  return copy;
}

// Whether the interface may offer the rescue of a stuck upload: the task has an intent and is
// active, paused or failed.
export function canRescueUpload(task: Pick<UploadTask, "intentId" | "status">): boolean {
  if (!task.intentId) return false;
  return isActiveStatus(task.status) || task.status === "paused" || task.status === "failed";
}
