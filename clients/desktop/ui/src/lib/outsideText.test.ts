import { oneLine, outsideText, OUTSIDE_TEXT_LIMIT } from "./outsideText";

describe("oneLine", () => {
  it.each([
    ["plain", "no holder served shard 5d", "no holder served shard 5d"],
    ["line breaks and tabs", "first\r\nsecond\tthird\n", "first second third"],
    ["a forged second line", "refused\n2026/12/20 10:00:00 upload done", "refused 2026/12/20 10:00:00 upload done"],
    ["escape sequences", "\u001b[31mred\u001b[0m", "[31mred [0m"],
    ["NUL and DEL", "a\u0000b\u007fc", "a b c"],
    ["C1 controls", "a\u0085b\u009bc", "a b c"],
    ["bidirectional overrides", "fee\u202eexe.txt\u2066", "fee exe.txt"],
    ["an unpaired surrogate", "bad\ud800bytes", "bad bytes"],
    ["the replacement rune kept", "caf\ufffd", "caf\ufffd"],
    ["runs of spaces and trimmed ends", "  a \u00a0  b  ", "a b"],
    ["only controls", "\u0001\u0002\n", ""],
    ["letters kept", "héllo 世界 🙂", "héllo 世界 🙂"],
  ])("%s", (_name, text, want) => {
    expect(oneLine(text)).toBe(want);
  });
});

describe("outsideText", () => {
  it("cuts a huge text within the limit and ends it with an ellipsis", () => {
    const got = outsideText(`\n${"x".repeat(8 << 20)}`);
    expect(got).toBe(`${"x".repeat(OUTSIDE_TEXT_LIMIT - 1)}…`);
  });

  it("never cuts a rune in two", () => {
    const got = outsideText("🙂".repeat(10), 6);
    expect(got).toBe("🙂🙂…");
  });

  it("keeps a text that fits", () => {
    expect(outsideText("a\nb", 3)).toBe("a b");
  });
});
