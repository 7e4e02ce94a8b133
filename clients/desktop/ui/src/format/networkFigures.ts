// The network page's figures as text: sizes in binary steps, percentages, the time of day.

export interface BytesParts {
  value: string;
  unit: string;
}

const KIB = 1024;

export function formatBytesParts(bytes: number): BytesParts {
  if (!Number.isFinite(bytes) || bytes <= 0) return { value: "0", unit: "B" };
  if (bytes >= KIB ** 5) return { value: (bytes / KIB ** 5).toFixed(2), unit: "PB" };
  if (bytes >= KIB ** 4) return { value: (bytes / KIB ** 4).toFixed(2), unit: "TB" };
  if (bytes >= KIB ** 3) return { value: (bytes / KIB ** 3).toFixed(1), unit: "GB" };
  if (bytes >= KIB ** 2) return { value: String(Math.round(bytes / KIB ** 2)), unit: "MB" };
  return { value: String(Math.round(bytes)), unit: "B" };
}

export function formatBytes(bytes: number): string {
  const { value, unit } = formatBytesParts(bytes);
  return `${value} ${unit}`;
}

export function formatPercent(ratio: number): string {
  if (!Number.isFinite(ratio) || ratio < 0) return "—";
  const p = ratio * 100;
  if (p === 0) return "0%";
  if (p < 0.1) return "<0.1%";
  if (p >= 99.95) return "100%";
  return `${p.toFixed(1).replace(/\.0$/, "")}%`;
}

const pad = (n: number) => String(n).padStart(2, "0");

// The local time of day in 24-hour form ("00:05:03" in the hour after midnight), "—" without a
// time. The cycle is named: `hour12: false` alone gives "24:05:03" on some engines.
export function clockLabel(locale: "zh" | "en", ms: number | null | undefined): string {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms <= 0) return "—";
  try {
    return new Date(ms).toLocaleTimeString(locale === "zh" ? "zh-CN" : "en-US", { hourCycle: "h23", hour: "2-digit", minute: "2-digit", second: "2-digit" });
  } catch {
    const d = new Date(ms);
    return `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
  }
}
