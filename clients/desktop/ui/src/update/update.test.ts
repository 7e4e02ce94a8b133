import { compareVersions } from "./compareVersions";
import { compareCodeUnits, stableStringify } from "./stableStringify";

describe("compareVersions", () => {
  it.each([
    ["1.2.3", "1.2.3", 0],
    ["v1.2.3", "1.2.3", 0],
    ["1.2.10", "1.2.9", 1],
    ["1.2", "1.2.0", 0],
    ["1.2", "1.2.1", -1],
    ["2.0.0", "10.0.0", -8],
    ["1.3.0-beta", "1.3.0", 0],
    ["1.x.1", "1.0.1", 0],
    [" 1. +2.3", "1.2.3", 0],
    ["V1.0", "1.0", -1],
    ["", "0.0.1", -1],
    ["0.9.12rc1", "0.9.11", 1],
  ])("%s against %s → %i", (a, b, expected) => {
    expect(Math.sign(compareVersions(a, b))).toBe(Math.sign(expected));
    if (expected !== 0) expect(compareVersions(a, b)).toBe(expected);
  });
});

describe("stableStringify", () => {
  it("writes the manifest keys in their fixed order", () => {
    const manifest = {
      win_sha256: "aa",
      version: "1.4.0",
      notesEn: "Fixes",
      win: "zelk-setup.exe",
      mac_x64_sha256: "bb",
      notes: "修复",
      mac_arm64: "a.dmg",
      mac_x64: "x.dmg",
      mac_arm64_sha256: "cc",
    };
    expect(stableStringify(manifest)).toBe(
      '{"mac_arm64":"a.dmg","mac_arm64_sha256":"cc","mac_x64":"x.dmg","mac_x64_sha256":"bb","notes":"修复","notesEn":"Fixes","version":"1.4.0","win":"zelk-setup.exe","win_sha256":"aa"}',
    );
  });

  it("sorts keys by code units where a locale's collation would not", () => {
    const keys = ["ab", "a_x", "aB", "a1", "Z", "é", "e"];
    expect(Object.keys(JSON.parse(stableStringify(Object.fromEntries(keys.map((k) => [k, 0])))))).toEqual(["Z", "a1", "aB", "a_x", "ab", "e", "é"]);
    // The collation the webview would have used orders these differently.
    expect([...keys].sort((a, b) => a.localeCompare(b))).not.toEqual([...keys].sort(compareCodeUnits));
  });

  it.each([
    [null, "null"],
    ['a"b\n', '"a\\"b\\n"'],
    [0.1, "0.1"],
    [1e21, "1e+21"],
    [[1, undefined, { b: 1, a: [true, false] }], '[1,null,{"a":[true,false],"b":1}]'],
    [{ skip: undefined, keep: null }, '{"keep":null}'],
    [{ nested: { z: 1, y: { x: 2, w: 3 } } }, '{"nested":{"y":{"w":3,"x":2},"z":1}}'],
  ])("%j → %s", (value, text) => {
    expect(stableStringify(value)).toBe(text);
  });
});
