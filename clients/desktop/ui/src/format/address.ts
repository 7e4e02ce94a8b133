// An address shortened for display: its first 6 and last 4 characters around
// "...", or "—" when there is none.
export function shortAddress(address: string | null | undefined): string {
  const text = (address ?? "").trim();
  if (!text) return "—";
  if (text.length <= 12) return text;
  return `${text.slice(0, 6)}...${text.slice(-4)}`;
}
