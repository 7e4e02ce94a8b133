// The upload start as plain functions: what stops a start before any chain work, the prepaid
// session's budgets from the quotes, the unprepaid tasks that already hold a claim on the
// balance, the confirmation's rows, and the names and fingerprints an enqueue writes.
import { formatWeiOst } from "../../../format/amounts";
import { formatSize } from "../../../format/sizes";
import { emptyFileNames } from "../../../pages/data/uploadFormModel";
import { t, tf, type Locale } from "../../../texts/translate";
import type { OpRow } from "../../../ui/opFlow";
import type { FeeQuote } from "../../../uploads/feeQuotes";
import type { UploadTask } from "../../../uploads/queue/task";
import { sessionGasBudgetWei } from "../../../uploads/uploadQuoteSizing";

export interface UsableAgent {
  address: string;
  name: string;
  allowance: { totalLimit?: string; totalRemaining?: string; dailyLimit?: string; dailyRemaining?: string } | null;
  permissions: string[];
  dataScope: string[];
}

export interface StartForm {
  files: ReadonlyArray<{ name: string; size: number }>;
  text: string;
  access: "private" | "public";
  duration: number;
  collectionId: string;
  uploadForm: "bundle" | "separate";
}

// Whether the text goes up with this start: not for several files sent one by one.
export function textUsed(form: Pick<StartForm, "files" | "uploadForm">): boolean {
  return !(form.files.length > 1 && form.uploadForm === "separate");
}

export type StartBlock = "nothing" | "busy" | "empty" | "agent_dialog" | "scope" | null;

// The checks of a start before any quote: nothing to send, another start being prepared, an
// empty file among the picked ones, no chosen agent key (the agent dialog), or a data scope the choice of collection breaks.
export function startBlock(input: { hasWallet: boolean; preparing: boolean; form: StartForm; agent: UsableAgent | null }): StartBlock {
  const { form, agent } = input;
  const text = textUsed(form) ? form.text.trim() : "";
  if (!input.hasWallet || input.preparing) return input.hasWallet ? "busy" : "nothing";
  if (form.files.length === 0 && text === "") return "nothing";
  if (emptyFileNames(form.files).length > 0) return "empty";
  if (!agent) return "agent_dialog";
  if (agent.dataScope.length > 0 && (form.access !== "private" || form.collectionId === "" || !agent.dataScope.includes(form.collectionId))) return "scope";
  return null;
}

export interface SessionBudgets {
  totalWei: bigint;
  feeBudgetWei: bigint;
  gasBudgetWei: bigint;
  holdWei: bigint;
  plannedIntents: number;
}

const FEE_BUDGET_SLACK_WEI = 10n ** 16n;

// The session's budgets: each quote's fee beyond its gas, plus a fiftieth and 0.01 ZELK; the gas
// escrow of the summed gas; the intents it pays for (one per file, one for a bundle, one for the
// text).
export function sessionBudgets(quotes: readonly FeeQuote[], fileCount: number, bundled: boolean, withText: boolean): SessionBudgets {
  let totalWei = 0n;
  let fees = 0n;
  let gas = 0n;
  for (const q of quotes) {
    totalWei += q.totalWei;
    gas += q.gasWei;
    if (q.totalWei > q.gasWei) fees += q.totalWei - q.gasWei;
  }
  const feeBudgetWei = fees + fees / 50n + FEE_BUDGET_SLACK_WEI;
  const gasBudgetWei = sessionGasBudgetWei(gas);
  const files = bundled && fileCount > 1 ? 1 : fileCount;
  return { totalWei, feeBudgetWei, gasBudgetWei, holdWei: feeBudgetWei + gasBudgetWei, plannedIntents: Math.max(1, files + (withText ? 1 : 0)) };
}

const WAITING = new Set(["queued", "creating", "uploading", "paused", "needs_source"]);

// Tasks that wait for a session of their own: their budgets are still to come off the balance.
export function unprepaidClaims(tasks: readonly UploadTask[]): { count: number; wei: bigint } {
  let count = 0;
  let wei = 0n;
  for (const task of tasks) {
    if (!WAITING.has(task.status) || task.sessionId || task.intentId) continue;
    count += 1;
    wei += BigInt(task.sessionFeeBudgetWei || "0") + BigInt(task.sessionGasBudgetWei || "0");
  }
  return { count, wei };
}

export const zelk = (wei: bigint | string) => `${formatWeiOst(wei)} ZELK`;

export interface ConfirmInput {
  form: StartForm;
  agent: UsableAgent;
  collectionName: string;
  durationLabel: string;
  budgets: SessionBudgets;
}

// The confirmation's rows, each only where it applies.
export function confirmationRows(locale: Locale, input: ConfirmInput): OpRow[] {
  const { form, budgets } = input;
  const rows: OpRow[] = [];
  const files = form.files;
  if (files.length === 1) rows.push({ label: t(locale, "data_file_label"), value: files[0]!.name });
  if (files.length > 1) rows.push({ label: t(locale, "data_file_label"), value: tf(locale, "up_files_count", { count: files.length }) });
  const text = textUsed(form) ? form.text.trim() : "";
  if (text !== "") {
    const bytes = new TextEncoder().encode(text).length;
    const chars = [...text].length;
    rows.push({ label: locale === "zh" ? "文字 / 简介" : "Text / description", value: `${chars} ${locale === "zh" ? "字" : "chars"} · ${formatSize(bytes)}` });
  }
  if (files.length > 0) rows.push({ label: t(locale, "data_size"), value: formatSize(files.reduce((n, f) => n + f.size, 0)) });
  rows.push({ label: t(locale, "data_encryption"), value: t(locale, form.access === "private" ? "data_encryption_private" : "up_public") });
  rows.push({ label: t(locale, "data_duration_label"), value: input.durationLabel });
  rows.push({ label: t(locale, "up_erasure"), value: "4+2" });
  rows.push({ label: t(locale, "up_agent_label"), value: input.agent.name });
  if (files.length > 1) rows.push({ label: t(locale, "up_form"), value: t(locale, form.uploadForm === "bundle" ? "up_form_bundle" : "up_form_separate") });
  if (form.collectionId !== "") rows.push({ label: t(locale, "up_collection"), value: input.collectionName || form.collectionId });
  rows.push({ label: t(locale, "up_quote_label"), value: zelk(budgets.totalWei) });
  rows.push({ label: t(locale, "up_precharge_label"), value: zelk(budgets.holdWei) });
  return rows;
}

// The duration as the confirmation names it: a preset's text, else whole days.
export function durationText(locale: Locale, seconds: number, presets: ReadonlyArray<{ key: string; seconds: number }>): string {
  const preset = presets.find((p) => p.seconds === seconds);
  return preset ? t(locale, preset.key) : tf(locale, "data_duration_days", { days: Math.round(seconds / 86_400) });
}

export interface FingerprintInput {
  address: string;
  agent: string;
  access: string;
  duration: number;
  form: string;
  collectionId: string;
  entries: ReadonlyArray<{ name: string; size: number }>;
  textLength: number;
}

// What the payment authorisation of one enqueue is given.
export function uploadFingerprint(f: FingerprintInput): string {
  const entries = f.entries.map((e) => `${e.name}:${e.size}`).join(",");
  return `upload-queue:${[f.address, f.agent, f.access, f.duration, f.form, f.collectionId, entries, f.textLength].join(":")}`;
}

export function resumeFingerprint(address: string, agent: string, intentId: string, file: { name: string; size: number }): string {
  return `resume:${[address, agent, intentId, file.name, file.size].join(":")}`;
}

export function batchIdAt(nowMs: number, random: () => number = Math.random): string {
  let tail = "";
  while (tail.length < 6) tail += Math.floor(random() * 36).toString(36);
  return `batch_${nowMs}_${tail}`;
}

// The file a text-only upload becomes: "text-" and the time, cut to 19 characters, then ".txt".
export function textFileName(now: Date): string {
  return `text-${now.toISOString().replace(/[:.]/g, "-").slice(0, 19)}.txt`;
}
