import { secp256k1 } from "@noble/curves/secp256k1";
import { hmac } from "@noble/hashes/hmac";
import { pbkdf2 } from "@noble/hashes/pbkdf2";
import { sha256 } from "@noble/hashes/sha256";
import { sha512 } from "@noble/hashes/sha512";
import { BIP39_ENGLISH } from "./bip39English";
import { CURVE_N, addressOfPublicKey, checksumAddress } from "./curve";
import { concatBytes, utf8Bytes } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { KeyError } from "./keyError";

// The wallet signing key of a BIP-39 phrase: the phrase's words are checked against the
// English list and its checksum (a mistyped word never yields some other wallet), the seed is
// PBKDF2-HMAC-SHA512 of the phrase in its normal form, and the key is the BIP-32 child at
// "m/44'/60'/0'/0/<index>".

export const HD_PATH_PREFIX = "m/44'/60'/0'/0/";
const HARDENED = 0x8000_0000;
const WORD_COUNTS = [12, 15, 18, 21, 24];

export interface MnemonicKey {
  privateKey: string;
  publicKey: string;
  compressedPublicKey: string;
  address: string;
}

// The phrase as the seed is made of: lower case, single blanks. The words are never named in
// an error: they are the secret.
export function normalizeMnemonic(phrase: string): string {
  const words = phrase
    .normalize("NFKD")
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== "");
  if (!WORD_COUNTS.includes(words.length)) throw new KeyError(`invalid mnemonic phrase: ${words.length} words, want 12, 15, 18, 21 or 24`);
  const bits: number[] = [];
  words.forEach((word, i) => {
    const at = BIP39_ENGLISH.indexOf(word);
    if (at < 0) throw new KeyError(`invalid mnemonic phrase: word ${i + 1} is not in the BIP-39 English list`);
    for (let b = 10; b >= 0; b--) bits.push((at >> b) & 1);
  });
  const checksumBits = bits.length / 33;
  const entropy = new Uint8Array((bits.length - checksumBits) / 8);
  for (let i = 0; i < entropy.length * 8; i++) entropy[i >> 3]! |= (bits[i] as number) << (7 - (i & 7));
  const hash = sha256(entropy);
  for (let i = 0; i < checksumBits; i++) {
    if (((hash[i >> 3]! >> (7 - (i & 7))) & 1) !== bits[entropy.length * 8 + i]) throw new KeyError("invalid mnemonic phrase: checksum does not match");
  }
  return words.join(" ");
}

function bigOf(bytes: Uint8Array): bigint {
  return BigInt("0x" + (bytesToHexString(bytes) || "0"));
}

function bytes32(value: bigint): Uint8Array {
  return Uint8Array.from(
    value
      .toString(16)
      .padStart(64, "0")
      .match(/../g)!
      .map((h) => parseInt(h, 16)),
  );
}

function ser32(i: number): Uint8Array {
  return new Uint8Array([(i >>> 24) & 0xff, (i >>> 16) & 0xff, (i >>> 8) & 0xff, i & 0xff]);
}

function child(key: bigint, chain: Uint8Array, index: number): { key: bigint; chain: Uint8Array } {
  const data = index >= HARDENED ? concatBytes(new Uint8Array([0]), bytes32(key), ser32(index)) : concatBytes(secp256k1.getPublicKey(bytes32(key), true), ser32(index));
  const i = hmac(sha512, chain, data);
  const tweak = bigOf(i.subarray(0, 32));
  const next = (tweak + key) % CURVE_N;
  if (tweak >= CURVE_N || next === 0n) throw new KeyError(`the key at index ${index & (HARDENED - 1)} of this phrase is not usable; take the next index`);
  return { key: next, chain: i.slice(32) };
}

export function deriveSigningKeyFromMnemonic(phrase: string, index = 0, passphrase = ""): MnemonicKey {
  if (!Number.isSafeInteger(index) || index < 0 || index >= HARDENED) throw new KeyError(`wallet index must be a whole number from 0 to ${HARDENED - 1}`);
  const normal = normalizeMnemonic(phrase);
  const seed = pbkdf2(sha512, utf8Bytes(normal), utf8Bytes("mnemonic" + passphrase.normalize("NFKD")), { c: 2048, dkLen: 64 });
  const root = hmac(sha512, utf8Bytes("Bitcoin seed"), seed);
  let node: { key: bigint; chain: Uint8Array } = { key: bigOf(root.subarray(0, 32)), chain: root.slice(32) };
  if (node.key === 0n || node.key >= CURVE_N) throw new KeyError("this phrase gives no usable root key");
  for (const step of [44 + HARDENED, 60 + HARDENED, HARDENED, 0, index]) node = child(node.key, node.chain, step);
  const privateKey = bytes32(node.key);
  const publicKey = secp256k1.getPublicKey(privateKey, false);
  return {
    privateKey: "0x" + bytesToHexString(privateKey),
    publicKey: "0x" + bytesToHexString(publicKey),
    compressedPublicKey: "0x" + bytesToHexString(secp256k1.getPublicKey(privateKey, true)),
    address: checksumAddress(addressOfPublicKey(bytesToHexString(publicKey))),
  };
}
