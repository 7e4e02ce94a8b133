// A token's round badge: the token picture for the native token, else the symbol's first letter.
import { tokenUrl } from "../assets/brand";

export function isNativeSymbol(symbol: string): boolean {
  const s = symbol.trim().toUpperCase();
  return s === "ZELK" || s === "OST";
}

export function TokenAvatar({ symbol, size = "md" }: { symbol: string; size?: "md" | "sm" }) {
  const className = `token-avatar token-avatar-${size}`;
  if (isNativeSymbol(symbol)) {
    return (
      <span className={className}>
        <img src={tokenUrl} alt="" width={size === "sm" ? 20 : 32} height={size === "sm" ? 20 : 32} />
      </span>
    );
  }
  const letter = symbol.trim().charAt(0).toUpperCase();
  return (
    <span className={className} aria-hidden>
      {letter === "" ? "?" : letter}
    </span>
  );
}
