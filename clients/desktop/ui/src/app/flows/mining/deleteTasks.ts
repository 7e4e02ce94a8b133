// The miner's pending and expired delete tasks, each counted by one small page of the gateway's
// list: its `total` when the gateway gives one, else the tasks it returned (cut short when the
// page was truncated).
import type { ChainApi } from "../../../chain/chainApi";
import { describeError } from "../../../format/errors";
import { t, type Locale } from "../../../texts/translate";
import type { DeleteTasks } from "../../store/types";

export const DELETE_TASKS_POLL_MS = 30_000;

interface TaskCount {
  count: number;
  partial: boolean;
}

export function taskCountOf(answer: unknown): TaskCount {
  const m = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const partial = m.partial === true || m.truncated === true;
  if (typeof m.total === "number" && Number.isFinite(m.total) && m.total >= 0) return { count: Math.floor(m.total), partial };
  const tasks = Array.isArray(m.tasks) ? m.tasks.length : 0;
  return { count: tasks, partial };
}

export async function readDeleteTasks(api: Pick<ChainApi, "listDeleteTasks">, miner: string, locale: Locale, now = Date.now): Promise<DeleteTasks> {
  try {
    const [pending, expired] = await Promise.all([api.listDeleteTasks(miner, "pending", 1), api.listDeleteTasks(miner, "expired", 1)]);
    const p = taskCountOf(pending);
    const e = taskCountOf(expired);
    return { pending: p.count, expired: e.count, partial: p.partial || e.partial, error: "", checkedAt: now() };
  } catch (error) {
    return { pending: null, expired: null, partial: false, error: describeError(error, locale, t(locale, "min_cleanup_error_plain")), checkedAt: now() };
  }
}
