import { secp256k1 } from "@noble/curves/secp256k1";
import { keccak_256 } from "@noble/hashes/sha3";
import { hexToBytes, stripHexPrefix, utf8Bytes } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { KeyError } from "./keyError";

// secp256k1 keys of the storage code: scalar checks, the two public key forms, point parsing
// with its own curve checks, ECDH (x of the product, unhashed) and account addresses.

export const CURVE_P = 2n ** 256n - 2n ** 32n - 977n;
export const CURVE_N = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;

function bigFromBytes(bytes: Uint8Array): bigint {
  let v = 0n;
  for (const b of bytes) v = (v << 8n) | BigInt(b);
  return v;
}

function bytesFromBig(value: bigint, length = 32): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(length);
  let v = value;
  for (let i = length - 1; i >= 0; i--) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  return out;
}

function modPow(base: bigint, exponent: bigint, modulus: bigint): bigint {
  let result = 1n;
  let b = base % modulus;
  let e = exponent;
  while (e > 0n) {
    if (e & 1n) result = (result * b) % modulus;
    b = (b * b) % modulus;
    e >>= 1n;
  }
  return result;
}

export function isValidSecp256k1Scalar(bytes: Uint8Array): boolean {
  if (bytes.length !== 32) return false;
  const k = bigFromBytes(bytes);
  return k > 0n && k < CURVE_N;
}

export interface EncryptionPublicKey {
  compressed: string;
  publicKey: string;
}

function pointForms(x: bigint, y: bigint): EncryptionPublicKey {
  const xHex = bytesToHexString(bytesFromBig(x));
  return { compressed: (y % 2n === 0n ? "02" : "03") + xHex, publicKey: "04" + xHex + bytesToHexString(bytesFromBig(y)) };
}

function privateScalar(privateKeyHex: string, what: string): Uint8Array<ArrayBuffer> {
  const key = hexToBytes(privateKeyHex.trim());
  if (!isValidSecp256k1Scalar(key)) throw new KeyError(`${what} is not a valid secp256k1 private key`);
  return key;
}

export function encryptionPublicKeyFromPrivateKey(privateKeyHex: string): EncryptionPublicKey {
  const point = secp256k1.ProjectivePoint.fromPrivateKey(privateScalar(privateKeyHex, "private key")).toAffine();
  return pointForms(point.x, point.y);
}

function curveRight(x: bigint): bigint {
  return (((x * x) % CURVE_P) * x + 7n) % CURVE_P;
}

// The affine point of a 33-byte compressed or 65-byte uncompressed key, checked on the curve.
export function parsePublicPoint(publicKeyHex: string): { x: bigint; y: bigint } {
  const bytes = hexToBytes(publicKeyHex.trim());
  if (bytes.length === 33 && (bytes[0] === 2 || bytes[0] === 3)) {
    const x = bigFromBytes(bytes.subarray(1));
    if (x >= CURVE_P) throw new KeyError("x out of range");
    const right = curveRight(x);
    let y = modPow(right, (CURVE_P + 1n) / 4n, CURVE_P);
    if ((y * y) % CURVE_P !== right) throw new KeyError("not on curve");
    if ((y % 2n === 0n) !== (bytes[0] === 2)) y = CURVE_P - y;
    return { x, y };
  }
  if (bytes.length === 65 && bytes[0] === 4) {
    const x = bigFromBytes(bytes.subarray(1, 33));
    const y = bigFromBytes(bytes.subarray(33));
    if (x >= CURVE_P || y >= CURVE_P) throw new KeyError("coordinates out of range");
    if ((y * y) % CURVE_P !== curveRight(x)) throw new KeyError("not on curve");
    return { x, y };
  }
  throw new KeyError("public key must be 33/65 bytes");
}

export function normalizeEncryptionPublicKey(publicKeyHex: string): EncryptionPublicKey {
  const { x, y } = parsePublicPoint(publicKeyHex);
  return pointForms(x, y);
}

// The 32-byte big-endian x of own scalar times the peer's point; no hashing.
export function ecdhSharedSecret(privateKeyHex: string, peerPublicKeyHex: string): Uint8Array<ArrayBuffer> {
  const { x, y } = parsePublicPoint(peerPublicKeyHex);
  const scalar = bigFromBytes(hexToBytes(privateKeyHex.trim())) % CURVE_N;
  if (scalar === 0n) throw new KeyError("point at infinity");
  const product = secp256k1.ProjectivePoint.fromAffine({ x, y }).multiply(scalar).toAffine();
  return bytesFromBig(product.x);
}

// "0x" and 40 lower-case digits: the last 20 bytes of the Keccak-256 of x and y.
export function addressOfPublicKey(publicKeyHex: string): string {
  const { x, y } = parsePublicPoint(stripHexPrefix(publicKeyHex.trim()));
  const hash = keccak_256(new Uint8Array([...bytesFromBig(x), ...bytesFromBig(y)]));
  return "0x" + bytesToHexString(hash.subarray(12));
}

export function addressOfPrivateKey(privateKeyHex: string): string {
  return addressOfPublicKey(encryptionPublicKeyFromPrivateKey(privateKeyHex).publicKey);
}

// EIP-55 mixed-case form of a 20-byte hex address.
export function checksumAddress(address: string): string {
  const lower = stripHexPrefix(address.trim()).toLowerCase();
  if (!/^[0-9a-f]{40}$/.test(lower)) throw new KeyError(`invalid address: ${address}`);
  const hash = bytesToHexString(keccak_256(utf8Bytes(lower)));
  let out = "0x";
  for (let i = 0; i < 40; i++) out += parseInt(hash[i] as string, 16) >= 8 ? (lower[i] as string).toUpperCase() : lower[i];
  return out;
}

// secp256k1 over the digest itself: r, s and the recovery byte (0 or 1).
export function signDigest(privateKeyHex: string, digest: Uint8Array): Uint8Array<ArrayBuffer> {
  const sig = secp256k1.sign(digest, privateScalar(privateKeyHex, "signing key"), { lowS: true });
  return new Uint8Array([...bytesFromBig(sig.r), ...bytesFromBig(sig.s), sig.recovery]);
}
