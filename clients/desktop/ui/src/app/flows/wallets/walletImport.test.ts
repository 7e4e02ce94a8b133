import { deriveSigningKeyFromMnemonic } from "../../../keys/mnemonic";
import { generateMnemonic, mnemonicFromEntropy } from "../../../keys/mnemonicWords";
import { classifyImportText, importedKey } from "./walletImport";

// The BIP-39 vector of 16 zero bytes, and a known key with its address.
const ZERO_PHRASE = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const KEY = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const KEY_ADDRESS = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";

describe("what an import text is", () => {
  it.each([
    ["twelve words", ZERO_PHRASE, "mnemonic"],
    ["twelve words over tabs and line breaks", ZERO_PHRASE.replace(/ /g, "\t\n  "), "mnemonic"],
    ["twenty-four words", Array(24).fill("abandon").join(" "), "mnemonic"],
    ["eleven words", Array(11).fill("abandon").join(" "), "key"],
    ["twenty-five words", Array(25).fill("abandon").join(" "), "key"],
    ["twelve words, one with a digit", Array(11).fill("abandon").join(" ") + " ab0ut", "key"],
    ["a hex key", KEY, "key"],
    ["a 0x key", "0x" + KEY, "key"],
    ["empty", "   ", "key"],
  ])("%s is taken as a %s", (_name, text, kind) => {
    expect(classifyImportText(text).kind).toBe(kind);
  });

  it("a phrase comes out trimmed with single blanks", () => {
    expect(classifyImportText(`  ${ZERO_PHRASE.replace(/ /g, "   ")}\n`)).toEqual({ kind: "mnemonic", phrase: ZERO_PHRASE });
  });
});

describe("the key an import gives", () => {
  it.each([
    ["a phrase", ZERO_PHRASE, { address: deriveSigningKeyFromMnemonic(ZERO_PHRASE).address, mnemonic: ZERO_PHRASE }],
    ["a hex key", KEY, { address: KEY_ADDRESS, privateKey: "0x" + KEY }],
    ["a 0x key in upper case", "0x" + KEY.toUpperCase(), { address: KEY_ADDRESS, privateKey: "0x" + KEY }],
    ["a phrase with a wrong checksum", Array(12).fill("abandon").join(" "), { error: "wallet_err_mnemonic" }],
    ["a word not in the list", Array(11).fill("abandon").join(" ") + " zelkish", { error: "wallet_err_mnemonic" }],
    ["eleven words", Array(11).fill("abandon").join(" "), { error: "wallet_err_import" }],
    ["a short key", KEY.slice(2), { error: "wallet_err_import" }],
    ["the zero key", "0".repeat(64), { error: "wallet_err_import" }],
  ])("%s", (_name, text, expected) => {
    expect(importedKey(text)).toMatchObject(expected);
  });
});

describe("a new phrase", () => {
  it("matches the BIP-39 vectors", () => {
    expect(mnemonicFromEntropy(new Uint8Array(16))).toBe(ZERO_PHRASE);
    expect(mnemonicFromEntropy(new Uint8Array(16).fill(0x7f))).toBe("legal winner thank year wave sausage worth useful legal winner thank yellow");
    expect(mnemonicFromEntropy(new Uint8Array(32).fill(0xff)).split(" ")).toHaveLength(24);
    expect(() => mnemonicFromEntropy(new Uint8Array(15))).toThrow();
  });

  it("has twelve words that derive a key, and differs each time", () => {
    const a = generateMnemonic();
    const b = generateMnemonic();
    expect(a.split(" ")).toHaveLength(12);
    expect(a).not.toBe(b);
    expect(classifyImportText(a).kind).toBe("mnemonic");
    expect(deriveSigningKeyFromMnemonic(a).address).toMatch(/^0x[0-9a-fA-F]{40}$/);
  });
});
