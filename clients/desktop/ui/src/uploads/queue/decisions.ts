// The next step for one active upload task, decided from the task and what the chain says of
// its intent. Pure: the runner reads the chain and the source and acts on the answer.
import type { UploadTask } from "./task";
import { UPLOAD_TERMINATE_MARGIN_SECONDS, isActiveStatus } from "./task";

export type UploadAction = "SKIP" | "FINISH" | "MARK_TERMINATED" | "TERMINATE" | "UPLOAD" | "NEEDS_SOURCE";

export interface UploadDecisionContext {
  // The intent's status on the chain; null when the chain could not be read.
  chainStatus: string | null;
  nowUnix: number;
  // The larger of the task's and the chain's deadline; 0 when neither is known.
  deadlineUnix: number;
  sourceReady: boolean;
  // Every segment is committed, by the task's count or by the chain's.
  segmentsDone: boolean;
}

// Chain statuses of an intent that has ended without being finalised.
export const CHAIN_CLOSED_STATUSES = ["terminated", "expired", "settled", "missing"] as const;

export function deadlineIsClose(deadlineUnix: number, nowUnix: number): boolean {
  return deadlineUnix > 0 && deadlineUnix - nowUnix <= UPLOAD_TERMINATE_MARGIN_SECONDS;
}

export function decideUploadAction(task: Pick<UploadTask, "status" | "stopRequested">, context: UploadDecisionContext): UploadAction {
  const { chainStatus } = context;
  if (!isActiveStatus(task.status) || chainStatus === null) return "SKIP";
  if (chainStatus === "finalized") return "FINISH";
  if ((CHAIN_CLOSED_STATUSES as readonly string[]).includes(chainStatus)) return "MARK_TERMINATED";
  if (task.stopRequested || (deadlineIsClose(context.deadlineUnix, context.nowUnix) && !context.segmentsDone)) return "TERMINATE";
  return context.sourceReady ? "UPLOAD" : "NEEDS_SOURCE";
}
