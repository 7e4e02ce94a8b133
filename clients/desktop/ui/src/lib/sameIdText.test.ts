import { sameIdText } from "./sameIdText";

describe("sameIdText", () => {
  const cases: { a: unknown; b: unknown; same: boolean }[] = [
    { a: "0xAbCd", b: "0xabcd", same: true },
    { a: " 0xabcd\n", b: "0xABCD ", same: true },
    { a: "", b: "  ", same: true },
    { a: "0xabcd", b: "0xabce", same: false },
    { a: "0xabcd", b: "0x abcd", same: false },
    { a: undefined, b: "", same: false },
    { a: null, b: null, same: false },
    { a: 12, b: "12", same: false },
  ];
  it.each(cases)("$a and $b: $same", ({ a, b, same }) => {
    expect(sameIdText(a, b)).toBe(same);
    expect(sameIdText(b, a)).toBe(same);
  });
});
