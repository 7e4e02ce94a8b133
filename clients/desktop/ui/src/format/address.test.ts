// @vitest-environment node
// Address fields: an address taken in its checksum form, and refused where its checksum does not
// hold (0x letters in mixed case, bech32 checksums), checked against ethers for the 0x form.
import { bech32Encode, BECH32_HRP } from "../chain/tx/addresses";
import { hexStringToBytes } from "../encoding/hex";
import { runOracle } from "../../test/oracles";
import { addressInText, readAddressField, readAddressText } from "./address";

// An EIP-55 example address and the same address with one letter's case turned, and with one
// digit changed while its case pattern stays (a mistyped character).
const REAL = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const RECASED = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD";
const TYPO = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAfd";
const BECH = bech32Encode(BECH32_HRP, hexStringToBytes(REAL.slice(2)));
const flip = (text: string, at: number) => text.slice(0, at) + (text[at] === "q" ? "p" : "q") + text.slice(at + 1);

describe("an address as typed", () => {
  it.each([
    ["its checksum form", REAL, { kind: "address", address: REAL }],
    ["all lower case, taken as written", REAL.toLowerCase(), { kind: "address", address: REAL }],
    ["all upper case, taken as written", "0x" + REAL.slice(2).toUpperCase(), { kind: "address", address: REAL }],
    ["mixed case with one letter turned", RECASED, { kind: "miswritten", text: RECASED }],
    ["mixed case with one character changed", TYPO, { kind: "miswritten", text: TYPO }],
    ["between words", `pay ${REAL} today`, { kind: "address", address: REAL }],
    ["bech32", BECH, { kind: "address", address: REAL }],
    ["bech32 in upper case", BECH.toUpperCase(), { kind: "address", address: REAL }],
    ["bech32 with one character changed", flip(BECH, 20), { kind: "miswritten", text: flip(BECH, 20) }],
    ["bech32 in mixed case", BECH.slice(0, 20) + BECH.slice(20).toUpperCase(), { kind: "miswritten", text: BECH.slice(0, 20) + BECH.slice(20).toUpperCase() }],
    ["bech32 cut short", BECH.slice(0, -1), { kind: "miswritten", text: BECH.slice(0, -1) }],
    ["a name", "alice.zelk", { kind: "none" }],
    ["41 hex digits", REAL + "0", { kind: "none" }],
    ["nothing", "", { kind: "none" }],
  ])("%s", (_name, text, want) => {
    expect(readAddressText(text)).toEqual(want);
    expect(addressInText(text)).toBe(want.kind === "address" ? (want as { address: string }).address : undefined);
  });

  it("reads a field only when the whole text is an address", () => {
    expect(readAddressField(`  ${REAL} `)).toEqual({ kind: "address", address: REAL });
    expect(readAddressField(TYPO)).toEqual({ kind: "miswritten", text: TYPO });
    expect(readAddressField(`pay ${REAL}`)).toEqual({ kind: "none" });
    expect(readAddressField(BECH)).toEqual({ kind: "address", address: REAL });
  });

  it("takes and refuses 0x addresses as ethers does", () => {
    const texts = [REAL, RECASED, TYPO, REAL.toLowerCase(), "0x" + REAL.slice(2).toUpperCase()];
    for (let i = 0; i < 40; i++) {
      const digits = [...REAL.slice(2)];
      const at = (i * 7) % 40;
      const c = digits[at]!;
      digits[at] = /[a-f]/.test(c) ? c.toUpperCase() : /[A-F]/.test(c) ? c.toLowerCase() : String((Number(c) + 1) % 10);
      texts.push("0x" + digits.join(""));
    }
    const theirs = runOracle("eth", "addresses.mjs", ["ethers"], texts) as { address?: string; error?: string }[];
    expect(theirs.filter((a) => a.error !== undefined).length).toBeGreaterThan(10);
    texts.forEach((text, i) => {
      const ours = readAddressField(text);
      const want = theirs[i]!;
      expect(ours.kind, text).toBe(want.address !== undefined ? "address" : "miswritten");
      if (want.address !== undefined) expect(ours).toEqual({ kind: "address", address: want.address });
    });
  });
});
