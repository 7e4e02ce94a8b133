import { Buffer } from "node:buffer";
import { base64ToBytes, bytesToBase64, tableBase64 } from "./base64";
import { bytesToHexString, hexStringToBytes } from "./hex";

describe("base64", () => {
  it.each([0, 1, 2, 3, 32767, 32768, 32769, 70001])("%i bytes across slice boundaries match Node's encoder", (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 131 + 7) & 0xff);
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString("base64"));
    // Compared as one text: element-wise equality of large arrays is slow in the test runner.
    expect(Buffer.from(base64ToBytes(text)).toString("hex")).toBe(Buffer.from(bytes).toString("hex"));
  });

  it("encodes only a view's own bytes, not the buffer under it", () => {
    const whole = Uint8Array.from({ length: 4000 }, (_, i) => (i * 17 + 1) & 0xff);
    const view = whole.subarray(5, 1006);
    expect(bytesToBase64(view)).toBe(Buffer.from(whole.slice(5, 1006)).toString("base64"));
    expect(tableBase64(view)).toBe(Buffer.from(whole.slice(5, 1006)).toString("base64"));
  });

  // The table encoder is the one used where the platform has no Uint8Array.prototype.toBase64;
  // lengths with each tail (none, one or two bytes past the last whole triple), small and large.
  it.each([0, 1, 2, 3, 4, 5, 255, 256, 257, 768, 100_003])("%i bytes through the table encoder match Node's encoder", (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 7 + (i >> 8) * 13) & 0xff);
    expect(tableBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });

  it("uses the platform's encoder where it has one", () => {
    const bytes = Uint8Array.from([1, 2, 3, 4]) as Uint8Array & { toBase64?: () => string };
    bytes.toBase64 = () => "platform";
    expect(bytesToBase64(bytes)).toBe("platform");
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
