import { readVectorFile } from "../../test/vectors";
import { accountAddressBytes, sameAccount } from "./accountAddress";
import { bytesToHexString } from "../encoding/hex";

// The multiformats oracle's bech32 vectors (@scure/base).
const vectors = readVectorFile<{ bech32: { hex: string; text: string }[]; bech32_bad_checksum: { text: string }[] }>("multiformats.json");

describe("account addresses", () => {
  it.each(vectors.bech32.filter((v) => v.hex.length === 40).map((v) => [v.text, v.hex]))("%s is %s", (text, hex) => {
    expect(bytesToHexString(accountAddressBytes(text) as Uint8Array)).toBe(hex);
    expect(sameAccount(text, "0x" + hex.toUpperCase())).toBe(true);
    expect(accountAddressBytes(text.toUpperCase())).not.toBeNull();
  });

  it.each([...vectors.bech32_bad_checksum.map((v) => v.text), "0x1234", "cosmos1Lstylqjssql234qcxncaapvzzq6aylfhf328u8", "", "nothing"])("%s is no account", (text) => {
    expect(accountAddressBytes(text)).toBeNull();
    expect(sameAccount(text, text)).toBe(false);
  });
});
