// The native side's refusal of a download's write for want of space: its said error names how
// much the download still needs and how much the disk has free. A download stops there rather
// than take another road, whose bytes would land on the same full disk.
export const DISK_FULL_KEY = "data_download_disk_full";

export function isDiskFull(error: unknown): boolean {
  if (error === null || typeof error !== "object") return false;
  const said = (error as { said?: unknown }).said;
  return said !== null && typeof said === "object" && (said as { key?: unknown }).key === DISK_FULL_KEY;
}
