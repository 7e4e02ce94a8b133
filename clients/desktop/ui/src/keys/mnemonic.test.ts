// Wallet keys of BIP-39 phrases against ethers' HD wallet (testing/vectors/desktop_keys.json,
// section "mnemonics"); the development phrase's first key is the native signer's own
// "hardhat key" of the ECDH vectors, so both sides start from one key.
import { sha256 } from "@noble/hashes/sha256";
import { readVectorFile } from "../../test/vectors";
import { BIP39_ENGLISH } from "./bip39English";
import { encryptionPublicKeyFromPrivateKey } from "./curve";
import { stripHexPrefix, utf8Bytes } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { deriveSigningKeyFromMnemonic, normalizeMnemonic } from "./mnemonic";

interface MnemonicVector {
  name: string;
  phrase: string;
  index: number;
  passphrase: string;
  private_key: string;
  public_key: string;
  compressed_public_key: string;
  address: string;
}

const vectors = readVectorFile<{ mnemonics: MnemonicVector[]; ecdh: { name: string; peer_key: string; peer_public_key: string }[] }>("desktop_keys.json");

describe("deriveSigningKeyFromMnemonic", () => {
  it("uses the standard English word list", () => {
    // The SHA-256 of the list's english.txt (one word a line) as the BIP-39 repository gives it.
    expect(bytesToHexString(sha256(utf8Bytes(BIP39_ENGLISH.join("\n") + "\n")))).toBe("2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
  });

  it.each(vectors.mnemonics.map((v) => [v.name, v] as const))("%s", (_name, v) => {
    expect(deriveSigningKeyFromMnemonic(v.phrase, v.index, v.passphrase)).toEqual({
      privateKey: v.private_key,
      publicKey: v.public_key,
      compressedPublicKey: v.compressed_public_key,
      address: v.address,
    });
  });

  it("gives the native signer's development key for the development phrase", () => {
    const native = vectors.ecdh.find((e) => e.name.includes("hardhat"))!;
    const key = deriveSigningKeyFromMnemonic("test test test test test test test test test test test junk");
    expect(stripHexPrefix(key.privateKey)).toBe(native.peer_key);
    expect(stripHexPrefix(key.compressedPublicKey)).toBe(encryptionPublicKeyFromPrivateKey(native.peer_key).compressed);
  });

  // A mistyped phrase never gives some other wallet; the errors never repeat a word.
  it.each([
    ["eleven words", "test test test test test test test test test test junk", "invalid mnemonic phrase: 11 words, want 12, 15, 18, 21 or 24"],
    ["a word outside the list", "test test test test test test test test test test tset junk", "invalid mnemonic phrase: word 11 is not in the BIP-39 English list"],
    ["a wrong checksum", "test test test test test test test test test test test test", "invalid mnemonic phrase: checksum does not match"],
  ])("refuses %s", (_name, phrase, text) => {
    expect(() => deriveSigningKeyFromMnemonic(phrase)).toThrow(text);
  });

  it.each([-1, 1.5, 2 ** 31])("refuses the index %s", (index) => {
    expect(() => deriveSigningKeyFromMnemonic("test test test test test test test test test test test junk", index)).toThrow("wallet index must be a whole number");
  });

  it("writes the phrase in lower case with single blanks", () => {
    expect(normalizeMnemonic(" Test  TEST\ntest test test test test test test test test junk ")).toBe("test test test test test test test test test test test junk");
  });
});
