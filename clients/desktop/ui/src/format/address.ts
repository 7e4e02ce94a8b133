import { checksumAddress } from "../chain/evm/evm";

// An address shortened for display: its first 6 and last 4 characters around
// "...", or "—" when there is none.
export function shortAddress(address: string | null | undefined): string {
  const text = (address ?? "").trim();
  if (!text) return "—";
  if (text.length <= 12) return text;
  return `${text.slice(0, 6)}...${text.slice(-4)}`;
}

const ADDRESS = /0[xX][0-9a-fA-F]{40}(?![0-9a-fA-F])/;

// The checksum form of an address, or its lower case when that cannot be made.
export function checksumOrLower(address: string): string {
  try {
    return checksumAddress(address);
  } catch {
    return address.toLowerCase();
  }
}

// The first address in a text, in checksum form.
export function addressInText(text: string): string | undefined {
  const found = ADDRESS.exec(text);
  return found ? checksumOrLower(found[0]) : undefined;
}
