// EIP-55: the mixed-case form of an address, which needs only Keccak-256 (no curve), so that the
// frame can show addresses without loading the signing code.
import { keccak_256 } from "@noble/hashes/sha3";
import { bytesToHexString, hexStringToBytes } from "../../encoding/hex";
import { utf8Bytes } from "../../encoding/base64";

export function checksumAddress(address: string): string {
  const lower = bytesToHexString(hexStringToBytes(address));
  if (lower.length !== 40) throw new Error(`not an address: ${address}`);
  const hash = bytesToHexString(keccak_256(utf8Bytes(lower)));
  let out = "0x";
  for (let i = 0; i < 40; i++) out += parseInt(hash[i]!, 16) >= 8 ? lower[i]!.toUpperCase() : lower[i]!;
  return out;
}
