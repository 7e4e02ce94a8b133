// Compares two release versions ("1.4.2", "v2.0"): negative, zero or positive as the first is
// older than, equal to or newer than the second. One leading "v" is dropped; each dotted part
// counts as the whole number it starts with (0 when it starts with none); missing parts count 0.
export function compareVersions(a: string, b: string): number {
  const left = parts(a);
  const right = parts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) return difference;
  }
  return 0;
}

function parts(version: string): number[] {
  const text = version.startsWith("v") ? version.slice(1) : version;
  return text.split(".").map((part) => {
    const value = Number.parseInt(part, 10);
    return Number.isNaN(value) ? 0 : value;
  });
}
