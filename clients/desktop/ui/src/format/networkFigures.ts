// The network page's figures as text: sizes (formatSize's), percentages, the time of day.
import { formatSize } from "./sizes";
import { localeTimeText } from "./localeTexts";

export interface BytesParts {
  value: string;
  unit: string;
}

// A size as its figure and its unit, as formatSize writes it.
export function formatBytesParts(bytes: number): BytesParts {
  const text = formatSize(bytes > 0 ? bytes : 0);
  const space = text.lastIndexOf(" ");
  return { value: text.slice(0, space), unit: text.slice(space + 1) };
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
    return localeTimeText(ms, locale === "zh" ? "zh-CN" : "en-US", { hourCycle: "h23", hour: "2-digit", minute: "2-digit", second: "2-digit" });
  } catch {
    const d = new Date(ms);
    return `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
  }
}
