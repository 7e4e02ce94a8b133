import { transferFingerprint } from "./useTransfer";

const ADDRESS = "0x52908400098527886E0F7030069857D2E4169EE7";
const RESOLVED = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

describe("the fingerprint of a transfer", () => {
  it("names sender, recipient and amount, whatever their case", () => {
    expect(transferFingerprint(ADDRESS, RESOLVED.toUpperCase().replace("0X", "0x"), "5")).toBe(transferFingerprint(ADDRESS.toLowerCase(), RESOLVED, "5"));
    expect(transferFingerprint(ADDRESS, RESOLVED, "5")).not.toBe(transferFingerprint(ADDRESS, RESOLVED, "6"));
    expect(transferFingerprint(ADDRESS, RESOLVED, "5")).not.toBe(transferFingerprint(RESOLVED, ADDRESS, "5"));
  });
});
