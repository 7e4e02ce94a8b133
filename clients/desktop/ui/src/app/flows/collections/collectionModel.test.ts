import { describe, expect, it } from "vitest";
import { appendFingerprint, bundleCountOf, collectionDetailOf, collectionFilesOf, collectionRecordsOf, collectionRowsOf, createFingerprint } from "./collectionModel";

describe("collection records of the gateway", () => {
  it("reads collections in either naming and drops those without an id", () => {
    expect(
      collectionRowsOf({
        collections: [{ collection_id: "ab", name: "Field album", description: "Photos", created_at_unix: 1_700_000_000 }, { collectionId: "cd", name: " Notes " }, { id: 7 }, { name: "no id" }, null],
      }),
    ).toEqual([
      { id: "ab", name: "Field album", description: "Photos", createdAtUnix: 1_700_000_000 },
      { id: "cd", name: "Notes", description: "", createdAtUnix: 0 },
      { id: "7", name: "", description: "", createdAtUnix: 0 },
    ]);
    expect(collectionRowsOf(null)).toEqual([]);
    expect(collectionRowsOf([{ collection_id: "ef" }])).toHaveLength(1);
  });

  it("reads the detail plain or wrapped", () => {
    expect(collectionDetailOf({ collection: { collection_id: "ab", name: "A" } })?.name).toBe("A");
    expect(collectionDetailOf({ collection_id: "ab" })?.id).toBe("ab");
    expect(collectionDetailOf({})).toBeNull();
  });

  it("reads files and records in either naming", () => {
    expect(
      collectionFilesOf({
        files: [
          { intent_id: "11", file_name: "a.jpg", file_root: "ff", kind: "photo", encrypted: true, record_id: "r1" },
          { intentId: "22", fileName: "b.zip", encrypted: "true" },
        ],
      }),
    ).toEqual([
      { intentId: "11", fileName: "a.jpg", fileRoot: "ff", kind: "photo", encrypted: true, recordId: "r1" },
      { intentId: "22", fileName: "b.zip", fileRoot: "", kind: "", encrypted: true, recordId: "" },
    ]);
    expect(
      collectionRecordsOf({
        records: [
          { record_id: "r1", intent_id: "11" },
          { recordId: "r2", intentId: "22" },
        ],
      }),
    ).toEqual([
      { recordId: "r1", intentId: "11" },
      { recordId: "r2", intentId: "22" },
    ]);
  });

  it.each([
    ["zelk-bundle-12-lq3k2a.zip", 12],
    ["ostrel-bundle-3-abc.zip", 3],
    ["zelk-bundle-0-abc.zip", null],
    ["archive.zip", null],
  ])("the bundle count of %s", (name, count) => {
    expect(bundleCountOf(name)).toBe(count);
  });

  it("names its writes' fingerprints with the trimmed texts", () => {
    expect(createFingerprint("0xab", " Album ", " Photos ")).toBe("collection-create:0xab:Album:Photos");
    expect(appendFingerprint("0xab", "c1", "i1", " photo ", " k ")).toBe("collection-append:0xab:c1:i1:photo:k");
  });
});
