// The secp256k1 pieces of signing: a local private key's compressed public key, address and
// low-s signature, and the reading of a 65-byte signature that a TxSigner gives.
import { secp256k1 } from "@noble/curves/secp256k1";
import { keccak_256 } from "@noble/hashes/sha3";
import { bytesToHexString, hexStringToBytes } from "../../encoding/hex";
import type { TxSigner } from "./txSigner";

export function keccak256(bytes: Uint8Array): Uint8Array {
  return keccak_256(bytes);
}

// Trimmed, with "0x" added unless "0x" or "0X" is there.
export function normalizePrivateKey(key: string): string {
  const t = key.trim();
  return t.startsWith("0x") || t.startsWith("0X") ? t : "0x" + t;
}

export function isPrivateKeyText(key: string): boolean {
  return /^(0x|0X)?[0-9a-fA-F]{64}$/.test(key.trim());
}

function keyBytes(privateKey: string): Uint8Array {
  return hexStringToBytes(normalizePrivateKey(privateKey));
}

export function compressedPublicKey(privateKey: string): Uint8Array {
  return secp256k1.getPublicKey(keyBytes(privateKey), true);
}

export function publicKeyAddress(publicKey: Uint8Array): string {
  const point = secp256k1.ProjectivePoint.fromHex(publicKey).toRawBytes(false);
  return "0x" + bytesToHexString(keccak256(point.subarray(1)).subarray(12));
}

export function privateKeyAddress(privateKey: string): string {
  return publicKeyAddress(compressedPublicKey(privateKey));
}

// The compressed key of a private key, lower case without "0x".
export function ownerPublicKeyHex(privateKey: string): string {
  return bytesToHexString(compressedPublicKey(privateKey));
}

// r ‖ s ‖ parity over a 32-byte digest, with a low s.
export function signDigestWithKey(digest: Uint8Array, privateKey: string): Uint8Array {
  const sig = secp256k1.sign(digest, keyBytes(privateKey), { lowS: true });
  const out = new Uint8Array(65);
  out.set(sig.toCompactRawBytes(), 0);
  out[64] = sig.recovery ?? 0;
  return out;
}

// The recovery parity of a signer's last byte: 0/27 and 1/28, or an EIP-155 value of 35 or
// more (odd: 0, even: 1); nothing for any other value.
function parityOf(v: number): number | undefined {
  if (v === 0 || v === 27) return 0;
  if (v === 1 || v === 28) return 1;
  if (v >= 35) return v % 2 === 1 ? 0 : 1;
  return undefined;
}

export function normalizeSignerSignature(sig: Uint8Array): Uint8Array {
  if (sig.length !== 65) throw new Error(`signer returned ${sig.length} bytes, want 65`);
  const parity = parityOf(sig[64]!);
  if (parity === undefined) throw new Error(`signer returned an unusable recovery byte ${sig[64]}`);
  if ((sig[32]! & 0x80) !== 0) throw new Error("signer returned a signature with a high s value");
  const out = sig.slice();
  out[64] = parity;
  return out;
}

export async function signDigestWithSigner(digest: Uint8Array, signer: TxSigner): Promise<Uint8Array> {
  return normalizeSignerSignature(await signer.signDigest(digest));
}

export function signerPublicKey(signer: TxSigner): Uint8Array {
  return hexStringToBytes(signer.compressedPublicKey);
}

// The compressed public key a 65-byte signature over a digest recovers to.
export function recoverPublicKey(digest: Uint8Array, sig: Uint8Array): Uint8Array {
  const s = secp256k1.Signature.fromCompact(sig.subarray(0, 64)).addRecoveryBit(sig[64]!);
  return s.recoverPublicKey(digest).toRawBytes(true);
}
