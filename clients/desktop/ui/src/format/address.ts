import { checksumAddress } from "../chain/evm/checksumAddress";
import { BECH32_HRP } from "../chain/tx/addresses";
import { accountAddressBytes } from "../keys/accountAddress";
import { bytesToHexString } from "../encoding/hex";

// An address shortened for display: its first 6 and last 4 characters around
// "...", or "—" when there is none.
export function shortAddress(address: string | null | undefined): string {
  const text = (address ?? "").trim();
  if (!text) return "—";
  if (text.length <= 12) return text;
  return `${text.slice(0, 6)}...${text.slice(-4)}`;
}

const HEX_ADDRESS = /0[xX][0-9a-fA-F]{40}(?![0-9a-zA-Z])/;
// An account address in bech32 under the network's prefix, in whatever case and length it was
// typed: a wrong length or a wrong character is a miswritten address, not some other text.
const BECH32_ADDRESS = new RegExp(`(?<![0-9a-zA-Z])${BECH32_HRP}1[0-9a-zA-Z]+`, "i");
const BECH32_FIELD = new RegExp(`^${BECH32_HRP}1[0-9a-zA-Z]+$`, "i");

// The checksum form of an address, or its lower case when that cannot be made.
export function checksumOrLower(address: string): string {
  try {
    return checksumAddress(address);
  } catch {
    return address.toLowerCase();
  }
}

// What an address field holds: an address (in its checksum form, the form it is paid, stored
// and shown in), a text written as an address whose checksum does not hold (a mistyped
// character: taken, it would name an account nobody holds), or no address at all.
export type AddressReading = { kind: "address"; address: string } | { kind: "miswritten"; text: string } | { kind: "none" };

// The text key a field shows for an address whose checksum does not hold.
export const ADDRESS_CHECKSUM_ERROR = "wallet_err_address_checksum";

// A 0x address carries its checksum in the case of its letters (EIP-55): written in one case it
// carries none and is taken as written; in mixed case it must be the checksum form itself.
function readHex(text: string): AddressReading {
  const digits = text.slice(2);
  const mixed = /[a-f]/.test(digits) && /[A-F]/.test(digits);
  const address = checksumAddress(text);
  if (mixed && address.slice(2) !== digits) return { kind: "miswritten", text };
  return { kind: "address", address };
}

// A bech32 address carries a checksum of its own: it must hold, in one case, over 20 bytes.
function readBech32(text: string): AddressReading {
  const bytes = accountAddressBytes(text);
  return bytes === null ? { kind: "miswritten", text } : { kind: "address", address: checksumAddress(bytesToHexString(bytes)) };
}

// The first address in a text (a 0x or a bech32 one, whichever comes first).
export function readAddressText(text: string): AddressReading {
  const hex = HEX_ADDRESS.exec(text);
  const bech = BECH32_ADDRESS.exec(text);
  if (hex && (!bech || hex.index <= bech.index)) return readHex(hex[0]);
  if (bech) return readBech32(bech[0]);
  return { kind: "none" };
}

// A field that holds nothing but an address: the whole trimmed text is one, or the field holds
// no address.
export function readAddressField(text: string): AddressReading {
  const trimmed = text.trim();
  if (/^0[xX][0-9a-fA-F]{40}$/.test(trimmed)) return readHex(trimmed);
  if (BECH32_FIELD.test(trimmed)) return readBech32(trimmed);
  return { kind: "none" };
}

// The first address in a text, in checksum form; none for a text without one or with one whose
// checksum does not hold.
export function addressInText(text: string): string | undefined {
  const found = readAddressText(text);
  return found.kind === "address" ? found.address : undefined;
}
