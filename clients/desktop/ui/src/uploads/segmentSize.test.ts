import { MIB, chooseSegmentSize, resolveSegmentSize, resolveSegmentSizeForChain, segmentCountOf } from "./segmentSize";

describe("chooseSegmentSize", () => {
  it.each([
    ["a 1-byte desktop file", { fileSize: 1 }, 16 * MIB],
    ["2,400 MiB on a desktop", { fileSize: 2400 * MIB }, 16 * MIB],
    ["one byte more", { fileSize: 2400 * MIB + 1 }, 32 * MIB],
    ["9,600 MiB", { fileSize: 9600 * MIB }, 64 * MIB],
    ["mobile on a constrained network", { fileSize: 1, device: "mobile", network: "constrained" }, 4 * MIB],
    ["mobile otherwise", { fileSize: 1, device: "mobile" }, 8 * MIB],
    ["fewer segments allowed", { fileSize: 100 * MIB, maxSegments: 2 }, 64 * MIB],
  ])("%s", (_, choice, want) => {
    expect(chooseSegmentSize(choice)).toBe(want);
  });

  it.each([
    [{ fileSize: 0 }, "fileSize must be a positive safe integer"],
    [{ fileSize: 1.5 }, "fileSize must be a positive safe integer"],
    [{ fileSize: 1, maxSegments: 151 }, "maxSegments must be a safe integer in 1..150"],
    [{ fileSize: 1, maxSegments: 0 }, "maxSegments must be a safe integer in 1..150"],
    [{ fileSize: 9600 * MIB + 1 }, `file needs at least ${Math.ceil((9600 * MIB + 1) / 150)} bytes per segment to stay within 150 segments`],
    [{ fileSize: 1, memoryBudgetBytes: 8 * MIB }, "memory budget cannot satisfy the required segment size"],
  ])("refuses %j", (choice, message) => {
    expect(() => chooseSegmentSize(choice)).toThrow(message);
  });
});

describe("resolveSegmentSize", () => {
  it("gives 4 MiB for the legacy profile and refuses files above 600 MiB there", () => {
    expect(resolveSegmentSize({ fileSize: 600 * MIB, profile: "legacy" })).toBe(4 * MIB);
    expect(() => resolveSegmentSize({ fileSize: 600 * MIB + 1, profile: "legacy" })).toThrow("legacy segment size exceeds the 150-segment cap");
  });

  it("names 150 in the cap message whatever maxSegments is", () => {
    expect(() => resolveSegmentSize({ fileSize: 40 * MIB, profile: "legacy", maxSegments: 5 })).toThrow("legacy segment size exceeds the 150-segment cap");
  });

  it("takes a manual size only when it is allowed and within the budget", () => {
    expect(resolveSegmentSize({ fileSize: 10, profile: "manual", segmentSize: 32 * MIB })).toBe(32 * MIB);
    expect(() => resolveSegmentSize({ fileSize: 10, profile: "manual", segmentSize: 5 * MIB })).toThrow(
      "manual segment size must be an allowed segment size: 4, 8, 16, 32, or 64 MiB",
    );
    expect(() => resolveSegmentSize({ fileSize: 10, profile: "manual" })).toThrow("manual segment size must be an allowed");
    expect(() => resolveSegmentSize({ fileSize: 10, profile: "manual", segmentSize: 32 * MIB, memoryBudgetBytes: 20 * MIB })).toThrow(
      "manual segment size exceeds the memory budget",
    );
  });

  it("resumes with the stored size, less the tag for a private intent", () => {
    expect(resolveSegmentSize({ fileSize: 1, profile: "auto", resumeStoredSegmentSize: 16_777_232, encrypted: true })).toBe(16 * MIB);
    expect(resolveSegmentSize({ fileSize: 1, profile: "auto", resumeStoredSegmentSize: 8 * MIB })).toBe(8 * MIB);
    expect(() => resolveSegmentSize({ fileSize: 1, resumeStoredSegmentSize: 16 * MIB, encrypted: true })).toThrow("resume segment size is not supported");
    expect(() => resolveSegmentSize({ fileSize: 1, resumeStoredSegmentSize: 0 })).toThrow("resume segment size must be positive");
  });

  it("chooses automatically for any other profile, on a desktop by default", () => {
    expect(resolveSegmentSize({ fileSize: 1, profile: "auto" })).toBe(16 * MIB);
    expect(resolveSegmentSize({ fileSize: 1, profile: "auto", device: "mobile", network: "constrained" })).toBe(4 * MIB);
    expect(resolveSegmentSize({ fileSize: 1, profile: "auto", memoryBudgetBytes: 20.5 * MIB })).toBe(16 * MIB);
  });

  it("for the chain stays within 64 MiB", () => {
    expect(resolveSegmentSizeForChain({ fileSize: 9600 * MIB, profile: "auto" })).toBe(64 * MIB);
  });

  it("counts at least one segment", () => {
    expect(segmentCountOf(1, 4 * MIB)).toBe(1);
    expect(segmentCountOf(8 * MIB + 1, 4 * MIB)).toBe(3);
  });
});
