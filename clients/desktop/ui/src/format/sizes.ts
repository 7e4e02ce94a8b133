// Byte sizes as text: `formatSize` in binary steps of 1,024 (file sizes and transfers: every
// file size, download bar and list of the interface), written with the binary units KiB, MiB,
// GiB and TiB; and `formatSizeDecimal` in SI steps of 1,000 (disk and capacity figures, as disks
// are sold), written with KB, MB, GB and TB. So "KB" always means 1,000 bytes and "KiB" 1,024,
// and one file shows the same size wherever it appears.

export const KIB = 1024;
export const MIB = KIB * 1024;
export const GIB = MIB * 1024;
export const TIB = GIB * 1024;
export const SI_KB = 1_000;
export const SI_MB = 1_000_000;
export const SI_GB = 1_000_000_000;
export const SI_TB = 1_000_000_000_000;

// The number with `decimals` places, trailing zeros and a trailing point removed.
export function trimFixed(value: number, decimals: number): string {
  const text = value.toFixed(decimals);
  return text.includes(".") ? text.replace(/0+$/, "").replace(/\.$/, "") : text;
}

export function formatSize(bytes?: number | null): string {
  if (bytes === undefined || bytes === null || !Number.isFinite(bytes) || bytes === 0) return "0 B";
  if (bytes >= TIB) return `${(bytes / TIB).toFixed(2)} TiB`;
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GiB`;
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MiB`;
  if (bytes >= 100 * KIB) return `${Math.round(bytes / KIB)} KiB`;
  if (bytes >= KIB) return `${(bytes / KIB).toFixed(1)} KiB`;
  return `${Math.round(bytes)} B`;
}

export function formatSizeDecimal(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes === 0) return "0 B";
  if (bytes >= SI_TB) return `${trimFixed(bytes / SI_TB, 2)} TB`;
  if (bytes >= SI_GB) return `${trimFixed(bytes / SI_GB, 1)} GB`;
  if (bytes >= SI_MB) return `${trimFixed(bytes / SI_MB, 1)} MB`;
  if (bytes >= SI_KB) return `${Math.round(bytes / SI_KB)} KB`;
  return `${Math.round(bytes)} B`;
}
