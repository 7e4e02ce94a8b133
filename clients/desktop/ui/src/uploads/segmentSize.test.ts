import { MIB } from "../format/sizes";
import { CHAIN_MAX_SEGMENT_SIZE, MAX_PRIVATE_UPLOAD_BYTES, MAX_UPLOAD_BYTES } from "../lib/storageGeometry";
import { type SegmentSizeRequest, chainMaxUploadBytes, chooseSegmentSize, resolveSegmentSize, resolveSegmentSizeForChain, segmentCountOf, storedSegmentSizeOf } from "./segmentSize";

describe("chooseSegmentSize", () => {
  it.each([
    ["a 1-byte desktop file", { fileSize: 1 }, 16 * MIB],
    ["2,400 MiB on a desktop", { fileSize: 2400 * MIB }, 16 * MIB],
    ["one byte more", { fileSize: 2400 * MIB + 1 }, 32 * MIB],
    ["9,600 MiB", { fileSize: 9600 * MIB }, 64 * MIB],
    ["mobile on a constrained network", { fileSize: 1, device: "mobile", network: "constrained" }, 4 * MIB],
    ["mobile otherwise", { fileSize: 1, device: "mobile" }, 8 * MIB],
    ["fewer segments allowed", { fileSize: 100 * MIB, maxSegments: 2 }, 64 * MIB],
    ["a desktop file capped at 8 MiB", { fileSize: 1, maxSegmentSize: 8 * MIB }, 8 * MIB],
    ["mobile below the cap", { fileSize: 1, device: "mobile", network: "constrained", maxSegmentSize: 8 * MIB }, 4 * MIB],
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
    [{ fileSize: 1200 * MIB + 1, maxSegmentSize: 8 * MIB }, `file needs at least ${Math.ceil((1200 * MIB + 1) / 150)} bytes per segment to stay within 150 segments`],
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
    expect(() => resolveSegmentSize({ fileSize: 10, profile: "manual", segmentSize: 5 * MIB })).toThrow("manual segment size must be an allowed segment size: 4, 8, 16, 32, or 64 MiB");
    expect(() => resolveSegmentSize({ fileSize: 10, profile: "manual" })).toThrow("manual segment size must be an allowed");
    expect(() => resolveSegmentSize({ fileSize: 10, profile: "manual", segmentSize: 32 * MIB, memoryBudgetBytes: 20 * MIB })).toThrow("manual segment size exceeds the memory budget");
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

  it("counts at least one segment", () => {
    expect(segmentCountOf(1, 4 * MIB)).toBe(1);
    expect(segmentCountOf(8 * MIB + 1, 4 * MIB)).toBe(3);
  });
});

describe("resolveSegmentSizeForChain", () => {
  const PRIVATE_TAG = 16;
  it.each<[string, SegmentSizeRequest, number]>([
    ["a small public file", { fileSize: 1, profile: "auto" }, 16 * MIB],
    ["a small private file", { fileSize: 1, profile: "auto", encrypted: true }, 8 * MIB],
    ["a 17 MiB private file", { fileSize: 17 * MIB, profile: "auto", encrypted: true }, 8 * MIB],
    ["the largest public file", { fileSize: 2400 * MIB, profile: "auto" }, 16 * MIB],
    ["the largest private file", { fileSize: 1200 * MIB, profile: "auto", encrypted: true }, 8 * MIB],
    ["a private file that 4 MiB segments cannot hold", { fileSize: 600 * MIB + 1, profile: "auto", device: "mobile", network: "constrained", encrypted: true }, 8 * MIB],
    ["mobile on a constrained network", { fileSize: 1, profile: "auto", device: "mobile", network: "constrained" }, 4 * MIB],
    ["a manual 16 MiB public file", { fileSize: 10, profile: "manual", segmentSize: 16 * MIB }, 16 * MIB],
    ["a manual 8 MiB private file", { fileSize: 10, profile: "manual", segmentSize: 8 * MIB, encrypted: true }, 8 * MIB],
    ["a manual 4 MiB file of 40 segments", { fileSize: 160 * MIB, profile: "manual", segmentSize: 4 * MIB }, 4 * MIB],
    ["the legacy profile", { fileSize: 600 * MIB, profile: "legacy", encrypted: true }, 4 * MIB],
    ["a resume of a 16 MiB + 16 private intent the chain holds", { fileSize: 1, profile: "auto", resumeStoredSegmentSize: 16 * MIB + PRIVATE_TAG, encrypted: true }, 16 * MIB],
    ["a resume of a 64 MiB public intent the chain holds", { fileSize: 1, profile: "auto", resumeStoredSegmentSize: 64 * MIB }, 64 * MIB],
    ["a resume of an 8 MiB + 16 private intent", { fileSize: 20 * MIB, profile: "auto", resumeStoredSegmentSize: 8 * MIB + PRIVATE_TAG, encrypted: true }, 8 * MIB],
  ])("%s", (_, request, want) => {
    const size = resolveSegmentSizeForChain(request);
    expect(size).toBe(want);
    if (request.resumeStoredSegmentSize === undefined) {
      expect(storedSegmentSizeOf(size, request.encrypted === true)).toBeLessThanOrEqual(CHAIN_MAX_SEGMENT_SIZE);
      expect(segmentCountOf(request.fileSize, size)).toBeLessThanOrEqual(150);
    }
  });

  it.each<[string, SegmentSizeRequest, string]>([
    ["a public file above 2,400 MiB", { fileSize: 2400 * MIB + 1, profile: "auto" }, "above the chain's upload limit of 2,400 MiB for a public file (150 segments of 16 MiB)"],
    ["a private file above 1,200 MiB", { fileSize: 1200 * MIB + 1, profile: "auto", encrypted: true }, "above the chain's upload limit of 1,200 MiB for a private file (150 segments of 8 MiB)"],
    ["a private file above 1,200 MiB on mobile", { fileSize: 1200 * MIB + 1, profile: "auto", device: "mobile", encrypted: true }, "upload limit of 1,200 MiB for a private file"],
    [
      "a manual 32 MiB size",
      { fileSize: 10, profile: "manual", segmentSize: 32 * MIB },
      "segment size 32 MiB is above the chain's limit: the chain stores segments of at most 16 MiB, so a public file takes segments of at most 16 MiB",
    ],
    ["a manual 64 MiB size", { fileSize: 10, profile: "manual", segmentSize: 64 * MIB }, "segment size 64 MiB is above the chain's limit"],
    ["a manual 16 MiB private file", { fileSize: 10, profile: "manual", segmentSize: 16 * MIB, encrypted: true }, "so a private file takes segments of at most 8 MiB"],
    ["a manual 8 MiB file of 151 segments", { fileSize: 1200 * MIB + 1, profile: "manual", segmentSize: 8 * MIB }, "manual segment size exceeds the 150-segment cap"],
    ["a manual size the format lacks", { fileSize: 10, profile: "manual", segmentSize: 5 * MIB }, "manual segment size must be an allowed segment size"],
    ["an empty file", { fileSize: 0, profile: "auto" }, "fileSize must be a positive safe integer"],
  ])("refuses %s", (_, request, message) => {
    expect(() => resolveSegmentSizeForChain(request)).toThrow(message);
  });

  it("agrees with the upload limits the texts name", () => {
    expect(chainMaxUploadBytes(false)).toBe(MAX_UPLOAD_BYTES);
    expect(chainMaxUploadBytes(true)).toBe(MAX_PRIVATE_UPLOAD_BYTES);
    expect(CHAIN_MAX_SEGMENT_SIZE).toBe(16_777_216);
  });
});
