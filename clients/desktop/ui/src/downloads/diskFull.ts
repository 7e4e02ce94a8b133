// The native side's refusal of a download's write for want of space: its said error names how
// much the download still needs and how much the disk has free. A download stops there rather
// than take another road, whose bytes would land on the same full disk.
import { phrase, type Phrase } from "../texts/phrase";

export const DISK_FULL_KEY = "data_download_disk_full";
// The native downloads' progress records carry the refusal's English text only, which starts so.
const NATIVE_DISK_FULL = "No space left on device";

export function isDiskFull(error: unknown): boolean {
  if (error === null || typeof error !== "object") return false;
  const said = (error as { said?: unknown }).said;
  return said !== null && typeof said === "object" && (said as { key?: unknown }).key === DISK_FULL_KEY;
}

// A download record's full-disk failure in the interface's words, or null for any other: with
// the sizes where the record names them (a page-run download's `said`), else without them. The
// English text, which also names the folder, is never what the page shows.
export function diskFullPhraseOf(record: { said?: unknown; error?: unknown }): Phrase | null {
  if (isDiskFull(record)) {
    const values = (record.said as { values?: unknown }).values;
    const v = values !== null && typeof values === "object" ? (values as Record<string, unknown>) : {};
    const size = (x: unknown) => (typeof x === "string" || typeof x === "number" ? x : "?");
    return phrase(DISK_FULL_KEY, { needed: size(v.needed), free: size(v.free) });
  }
  return typeof record.error === "string" && record.error.startsWith(NATIVE_DISK_FULL) ? phrase("data_download_disk_full_plain") : null;
}
