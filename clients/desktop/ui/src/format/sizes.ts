// Byte sizes as text, by one rule throughout the interface: binary steps of 1,024 written with
// the binary units KiB, MiB, GiB, TiB and PiB (file sizes, transfers, disks, capacities and the
// network's totals alike), so one size reads the same wherever it appears. The native side
// writes the sizes it says (a refused mining start's free disk and floor) by the same rule.

export const KIB = 1024;
export const MIB = KIB * 1024;
export const GIB = MIB * 1024;
export const TIB = GIB * 1024;
export const PIB = TIB * 1024;

export function formatSize(bytes?: number | null): string {
  if (bytes === undefined || bytes === null || !Number.isFinite(bytes) || bytes === 0) return "0 B";
  if (bytes >= PIB) return `${(bytes / PIB).toFixed(2)} PiB`;
  if (bytes >= TIB) return `${(bytes / TIB).toFixed(2)} TiB`;
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GiB`;
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MiB`;
  if (bytes >= 100 * KIB) return `${Math.round(bytes / KIB)} KiB`;
  if (bytes >= KIB) return `${(bytes / KIB).toFixed(1)} KiB`;
  return `${Math.round(bytes)} B`;
}
