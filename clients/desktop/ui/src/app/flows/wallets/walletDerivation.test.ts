// The next address of a phrase: the index above the family's highest, skipping addresses that
// are wallets here already, and giving up rather than deriving a copy.
import { deriveSigningKeyFromMnemonic } from "../../../keys/mnemonic";
import { firstFreeDerivation, MAX_SKIPPED_INDEXES, nextSubIndex } from "./walletDerivation";

const PHRASE = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const derive = (i: number) => deriveSigningKeyFromMnemonic(PHRASE, i);

describe("the next sub-address", () => {
  it.each([
    ["a lone head", [{ seedId: "s", hdIndex: 0 }], 1],
    [
      "the highest of the family, whatever the order",
      [
        { seedId: "s", hdIndex: 3 },
        { seedId: "s", hdIndex: 1 },
        { seedId: "t", hdIndex: 9 },
      ],
      4,
    ],
    ["a head without an index counts as index 0", [{ seedId: "s" }], 1],
    [
      "a damaged index counts as 0",
      [
        { seedId: "s", hdIndex: -4 },
        { seedId: "s", hdIndex: 1.5 },
      ],
      1,
    ],
    ["no wallet of the seed", [{ seedId: "t", hdIndex: 2 }], 0],
  ])("%s", (_, wallets, index) => {
    expect(nextSubIndex(wallets, "s")).toBe(index);
  });

  it("derives the standard path's addresses and skips those already kept, in any case", () => {
    // The first account of this phrase on m/44'/60'/0'/0/i.
    expect(derive(0).address.toLowerCase()).toBe("0x9858effd232b4033e47d90003d41ec34ecaeda94");
    const taken = [derive(1).address.toUpperCase().replace("0X", "0x"), derive(2).address];
    const found = firstFreeDerivation(1, taken, derive);
    expect(found?.index).toBe(3);
    expect(found?.address).toBe(derive(3).address);
    expect(found?.privateKey).toBe(derive(3).privateKey);
  });

  it("gives up after skipping the most indexes in a row", () => {
    let calls = 0;
    const always = () => (calls++, { address: "0xsame", privateKey: "k" });
    expect(firstFreeDerivation(1, ["0xSAME"], always)).toBeNull();
    expect(calls).toBe(MAX_SKIPPED_INDEXES + 1);
  });
});
