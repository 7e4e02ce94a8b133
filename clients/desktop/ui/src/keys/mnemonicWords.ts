// A new BIP-39 phrase (English list): the words of 16 to 32 bytes of entropy and its SHA-256
// checksum, 11 bits a word.
import { sha256 } from "@noble/hashes/sha256";
import { BIP39_ENGLISH } from "./bip39English";
import { KeyError } from "./keyError";

export function mnemonicFromEntropy(entropy: Uint8Array): string {
  if (entropy.length < 16 || entropy.length > 32 || entropy.length % 4 !== 0) throw new KeyError("mnemonic entropy must be 16 to 32 bytes, a multiple of 4");
  const hash = sha256(entropy);
  const bits: number[] = [];
  for (const byte of entropy) for (let b = 7; b >= 0; b--) bits.push((byte >> b) & 1);
  for (let i = 0; i < entropy.length / 4; i++) bits.push((hash[i >> 3]! >> (7 - (i & 7))) & 1);
  const words: string[] = [];
  for (let i = 0; i < bits.length; i += 11) {
    let index = 0;
    for (let b = 0; b < 11; b++) index = (index << 1) | (bits[i + b] as number);
    words.push(BIP39_ENGLISH[index] as string);
  }
  return words.join(" ");
}

// Twelve words of 128 bits from the cryptographic random source.
export function generateMnemonic(random: (bytes: Uint8Array) => Uint8Array = (bytes) => crypto.getRandomValues(bytes)): string {
  return mnemonicFromEntropy(random(new Uint8Array(16)));
}
