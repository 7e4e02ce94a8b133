// The release manifest's signature: "0x" and 130 hexadecimal digits, a 65-byte secp256k1
// signature (r, s, v with v 0, 1, 27 or 28) over the canonical text of the manifest without
// its "signature" member, as an Ethereum signed message (EIP-191). The native installer checks
// the same signature again before it downloads anything (src/update/release_manifest.cc).
import { secp256k1 } from "@noble/curves/secp256k1";
import { keccak256, publicKeyAddress } from "../chain/tx/keys";
import { hexStringToBytes } from "../encoding/hex";
import { UPDATE_SIGNING_ADDRESS } from "./updateSettings";
import { stableStringify } from "./stableStringify";

const SIGNATURE = /^0x[0-9a-fA-F]{130}$/;
const ADDRESS = /^0x[0-9a-fA-F]{40}$/;

// The EIP-191 digest of a text: Keccak-256 of the prefix, the UTF-8 length in decimal and the
// UTF-8 bytes.
export function personalTextDigest(text: string): Uint8Array {
  const body = new TextEncoder().encode(text);
  const prefix = new TextEncoder().encode(`\x19Ethereum Signed Message:\n${body.length}`);
  const all = new Uint8Array(prefix.length + body.length);
  all.set(prefix, 0);
  all.set(body, prefix.length);
  return keccak256(all);
}

// True when the manifest carries a well-formed signature that recovers to `signer` (compared
// without regard to case). Never throws.
export function verifyManifestSignature(manifest: unknown, signer: string = UPDATE_SIGNING_ADDRESS): boolean {
  try {
    if (manifest === null || typeof manifest !== "object" || Array.isArray(manifest)) return false;
    if (!ADDRESS.test(signer)) return false;
    const { signature, ...rest } = manifest as Record<string, unknown>;
    if (typeof signature !== "string" || !SIGNATURE.test(signature)) return false;
    const bytes = hexStringToBytes(signature.slice(2));
    let v = bytes[64]!;
    if (v >= 27) v -= 27;
    if (v > 1) return false;
    const recovered = secp256k1.Signature.fromCompact(bytes.subarray(0, 64))
      .addRecoveryBit(v)
      .recoverPublicKey(personalTextDigest(stableStringify(rest)))
      .toRawBytes(true);
    return publicKeyAddress(recovered).toLowerCase() === signer.toLowerCase();
  } catch {
    return false;
  }
}
