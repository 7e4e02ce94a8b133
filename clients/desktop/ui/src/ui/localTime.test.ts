// Times in the interface's language: the Chinese form without AM/PM, the English one with it,
// and nothing for a missing time.
import { localDateTime } from "./localTime";

describe("a local date and time", () => {
  it.each([
    { locale: "zh" as const, at: 1_700_000_000, want: /^2023\/11\/1[45] \d{2}:\d{2}:\d{2}$/ },
    { locale: "en" as const, at: "1700000000", want: /^11\/1[45]\/2023, \d{1,2}:\d{2}:\d{2} [AP]M$/ },
    { locale: "zh" as const, at: 0, want: /^$/ },
    { locale: "en" as const, at: undefined, want: /^$/ },
    { locale: "en" as const, at: "soon", want: /^$/ },
  ])("of $at in $locale", ({ locale, at, want }) => {
    expect(localDateTime(locale, at)).toMatch(want);
  });
});
