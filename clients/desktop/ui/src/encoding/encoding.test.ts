import { Buffer } from "node:buffer";
import { base64ToBytes, bytesToBase64 } from "./base64";
import { bytesToHexString, hexStringToBytes } from "./hex";

describe("base64", () => {
  it.each([0, 1, 2, 3, 32767, 32768, 32769, 70001])("%i bytes across slice boundaries match Node's encoder", (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 131 + 7) & 0xff);
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString("base64"));
    // Compared as one text: element-wise equality of large arrays is slow in the test runner.
    expect(Buffer.from(base64ToBytes(text)).toString("hex")).toBe(Buffer.from(bytes).toString("hex"));
  });
});

describe("hex", () => {
  it.each([
    ["0x00ff10", [0, 255, 16]],
    ["00FF10", [0, 255, 16]],
    ["", []],
  ])("%s", (text, bytes) => {
    expect(Array.from(hexStringToBytes(text))).toEqual(bytes);
    expect(bytesToHexString(Uint8Array.from(bytes))).toBe(text.replace(/^0x/, "").toLowerCase());
  });

  it.each(["0x0", "zz", "0x0g"])("refuses %s", (text) => {
    expect(() => hexStringToBytes(text)).toThrow("invalid hex text");
  });
});
