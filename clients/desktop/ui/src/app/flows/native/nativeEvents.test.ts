import { clipboardPrompt } from "../clipboard/useClipboardWatch";
import { shareLinkOf } from "./useNativeEvents";

describe("shareLinkOf", () => {
  it.each([
    { url: "zelk://share/abc%20d#key=K1", want: { shareId: "abc d", accessCode: "K1" } },
    { url: "https://app.zelk.network/share/s-9/extra", want: { shareId: "s-9", accessCode: "" } },
    { url: "ostrel://open#key=only-code", want: { shareId: "", accessCode: "only-code" } },
    { url: "zelk://share/%E0%A4%A", want: null },
    { url: "not a url", want: null },
    { url: "zelk://wallet", want: null },
  ])("$url", ({ url, want }) => {
    expect(shareLinkOf(url)).toEqual(want);
  });
});

describe("clipboardPrompt", () => {
  const own = "0x1111111111111111111111111111111111111111";
  const other = "0x52908400098527886e0f7030069857d2e4169ee7";
  it.each([
    { name: "another account's address", text: `pay ${other} please`, last: "", want: "0x52908400098527886E0F7030069857D2E4169EE7" },
    { name: "the address prompted last", text: other.toUpperCase().replace("0X", "0x"), last: other, want: null },
    { name: "an own wallet's address", text: own, last: "", want: null },
    { name: "a name", text: "alice.zelk", last: "", want: null },
    { name: "an address whose checksum does not hold", text: "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAfd", last: "", want: null },
    { name: "nothing", text: "   ", last: "", want: null },
  ])("$name", ({ text, last, want }) => {
    expect(clipboardPrompt(text, [own], last)).toBe(want);
  });
});
