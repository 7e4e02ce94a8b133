// @vitest-environment node
import {
  type ChainSegmentSizeResolver,
  agentAllowanceShortfall,
  agentLimitWei,
  chainFileSizeOf,
  oversizedUploadIndex,
  resolveUploadQuoteGeometry,
  sessionGasBudgetWei,
  uploadQuoteSizes,
} from "./uploadQuoteSizing";

const MIB = 1_048_576;

describe("quote sizes", () => {
  it.each([
    ["two files as a bundle", [{ size: 100 }, { size: 50 }], true, undefined, [150 + 512 + 4096]],
    ["two files one by one", [{ size: 100 }, { size: 50 }], false, undefined, [100, 50]],
    ["one file as a bundle stays itself", [{ size: 100 }], true, undefined, [100]],
    ["a text joins as one more entry", [{ size: 100 }], false, 30, [100, 30]],
    ["an empty text does not", [{ size: 100 }], false, 0, [100]],
    ["only a text", [], true, 12, [12]],
  ])("%s", (_name, files, bundle, text, expected) => {
    expect(uploadQuoteSizes(files, bundle, text)).toEqual(expected);
  });

  it.each([
    [[100, 600 * MIB, 601 * MIB], [undefined, undefined, undefined], 2],
    [[601 * MIB], [8 * MIB], -1],
    [[150 * 4 * MIB], [0], -1],
    [[150 * 4 * MIB + 1], [], 0],
    [[], [], -1],
  ])("the first oversized of %j with segments %j is %i", (sizes, segments, expected) => {
    expect(oversizedUploadIndex(sizes, segments)).toBe(expected);
  });

  it.each([
    [10 * MIB, false, 4 * MIB + 16, 10 * MIB],
    [10 * MIB, true, 4 * MIB + 16, 10 * MIB + 48],
    [10 * MIB, true, 0, 10 * MIB + 48],
    [0, true, 4 * MIB + 16, 16],
    [8 * MIB, true, 4 * MIB + 16, 8 * MIB + 32],
  ])("the chain size of %i bytes (private %s, stored segment %i) is %i", (plain, encrypted, stored, expected) => {
    expect(chainFileSizeOf(plain, encrypted, stored)).toBe(expected);
  });

  it("the geometry asks the segment format's automatic desktop choice and adds the tag for a private file", () => {
    const asked: unknown[] = [];
    const resolve: ChainSegmentSizeResolver = (input) => {
      asked.push(input);
      return input.fileSize > 2400 * MIB ? 32 * MIB : 16 * MIB;
    };
    expect(resolveUploadQuoteGeometry([20 * MIB, 3000 * MIB], true, resolve)).toEqual([
      { plainSize: 20 * MIB, plainSegmentSize: 16 * MIB, storedSegmentSize: 16 * MIB + 16, storedSize: 20 * MIB + 32 },
      { plainSize: 3000 * MIB, plainSegmentSize: 32 * MIB, storedSegmentSize: 32 * MIB + 16, storedSize: 3000 * MIB + 16 * 94 },
    ]);
    expect(asked[0]).toEqual({ fileSize: 20 * MIB, profile: "auto", device: "desktop", network: "wired", encrypted: true });
    expect(resolveUploadQuoteGeometry([5], false, resolve)).toEqual([{ plainSize: 5, plainSegmentSize: 16 * MIB, storedSegmentSize: 16 * MIB, storedSize: 5 }]);
  });
});

describe("budgets", () => {
  it("a session's gas budget is four estimates and half a token", () => {
    expect(sessionGasBudgetWei(10n)).toBe(40n + 5n * 10n ** 17n);
  });

  it.each([
    ["-1", -1n],
    [" 42 ", 42n],
    ["1.5", 0n],
    ["", 0n],
    [undefined, 0n],
    [7, 0n],
  ])("agentLimitWei(%j) is %s", (value, expected) => {
    expect(agentLimitWei(value)).toBe(expected);
  });

  it.each([
    ["no allowance", undefined, null],
    ["unlimited", { totalLimit: "-1", totalRemaining: "0", dailyLimit: "-1", dailyRemaining: "0" }, null],
    ["total short", { totalLimit: "1000", totalRemaining: "99", dailyLimit: "-1", dailyRemaining: "0" }, "allowance_total"],
    ["total before daily", { totalLimit: "1000", totalRemaining: "99", dailyLimit: "10", dailyRemaining: "0" }, "allowance_total"],
    ["daily short", { totalLimit: "-1", totalRemaining: "0", dailyLimit: "500", dailyRemaining: "99" }, "allowance_daily"],
    ["exactly enough", { totalLimit: "1000", totalRemaining: "100", dailyLimit: "500", dailyRemaining: "100" }, null],
  ])("a cost of 100 wei with %s", (_name, allowance, expected) => {
    expect(agentAllowanceShortfall(100n, allowance)).toBe(expected);
  });
});
