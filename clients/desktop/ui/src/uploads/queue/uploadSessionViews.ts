// The gateway's views of an owner's upload sessions, as the queue reads them.
import { sameIdText } from "../../lib/sameIdText";

export type UploadSessionView = Record<string, unknown> & { session_id: string };

// The sessions of a listing answer ({sessions: [...]}); anything that is not a session with an
// id is left out.
export function sessionsOf(answer: unknown): UploadSessionView[] {
  const list = answer !== null && typeof answer === "object" ? (answer as { sessions?: unknown }).sessions : undefined;
  if (!Array.isArray(list)) return [];
  return list.filter((s): s is UploadSessionView => s !== null && typeof s === "object" && typeof (s as { session_id?: unknown }).session_id === "string");
}

export function sameSessionId(a: string, b: string): boolean {
  return sameIdText(a, b);
}
