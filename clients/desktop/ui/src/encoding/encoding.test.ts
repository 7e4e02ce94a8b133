import { Buffer } from "node:buffer";
import { atobBytes, base64Into, base64ToBytes, bytesToBase64, tableBase64 } from "./base64";
import { bytesToHexString, hexStringToBytes } from "./hex";
import { withInPlaceDecoder } from "../../test/inPlaceBase64";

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

  // Forgiving decoding: padding may be left off, ASCII whitespace is skipped, anything else
  // outside the alphabet or a misplaced "=" throws. Headless Chromium's atob and its
  // Uint8Array.fromBase64 give these same answers; each decoder here must too.
  const decodings: Array<[string, number[] | "throws"]> = [
    ["", []],
    ["QQ==", [65]],
    ["QQ", [65]],
    ["QUI=", [65, 66]],
    ["QUI", [65, 66]],
    [" QU JD\n", [65, 66, 67]],
    ["QU\fJD\r\t", [65, 66, 67]],
    ["QR==", [65]],
    ["Q", "throws"],
    ["QQ=", "throws"],
    ["QQ===", "throws"],
    ["QUJ-", "throws"],
    ["QUJ_", "throws"],
    ["QU=J", "throws"],
    ["QQ==QQ==", "throws"],
    ["QU\u00a0JD", "throws"],
    ["\u00e9", "throws"],
  ];
  const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
  const decoders: Array<[string, (text: string) => Uint8Array]> = [
    ["base64ToBytes", base64ToBytes],
    ["atobBytes", atobBytes],
    ...(nativeFromBase64 ? ([["Uint8Array.fromBase64", (t: string) => nativeFromBase64.call(Uint8Array, t)]] as Array<[string, (text: string) => Uint8Array]>) : []),
  ];
  it.each(decoders.flatMap(([name, decode]) => decodings.map(([text, want]) => [name, JSON.stringify(text), want, decode, text] as const)))(
    "%s decodes %s as %j",
    (_name, _shown, want, decode, text) => {
      if (want === "throws") expect(() => decode(text)).toThrow();
      else expect(Array.from(decode(text))).toEqual(want);
    },
  );

  it("decodes with the platform's Uint8Array.fromBase64 where it has one", async () => {
    const had = Object.getOwnPropertyDescriptor(Uint8Array, "fromBase64");
    const asked: string[] = [];
    Object.defineProperty(Uint8Array, "fromBase64", {
      configurable: true,
      value: (text: string) => (asked.push(text), Uint8Array.of(9)),
    });
    try {
      vi.resetModules();
      const fresh = await import("./base64");
      expect(Array.from(fresh.base64ToBytes("QQ=="))).toEqual([9]);
      expect(asked).toEqual(["QQ=="]);
    } finally {
      if (had) Object.defineProperty(Uint8Array, "fromBase64", had);
      else delete (Uint8Array as unknown as { fromBase64?: unknown }).fromBase64;
      vi.resetModules();
    }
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

describe("base64Into", () => {
  const bytes = Uint8Array.from({ length: 1000 }, (_, i) => (i * 37) % 256);
  const text = Buffer.from(bytes).toString("base64");

  it.each([
    ["room to spare", 1200],
    ["exactly the room", 1000],
  ])("decodes into an array with %s, the bytes after them untouched", (_name, length) => {
    const into = withInPlaceDecoder(length);
    expect(base64Into(text, into)).toBe(1000);
    expect(Buffer.from(into.subarray(0, 1000)).equals(Buffer.from(bytes))).toBe(true);
    expect(into.subarray(1000).every((b) => b === 0xee)).toBe(true);
  });

  it("leaves an array too short, or a platform without the decoder, to base64ToBytes", () => {
    expect(base64Into(text, withInPlaceDecoder(999))).toBeNull();
    expect(base64Into(text, new Uint8Array(2000))).toBeNull();
  });
});
