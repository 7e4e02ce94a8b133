import { ProgressReporter, type UploadProgressSnapshot, uploadPercent } from "./uploadProgress";

function snap(extra: Partial<UploadProgressSnapshot>): UploadProgressSnapshot {
  return { stage: "init", segmentsTotal: 0, segmentsDone: 0, shardsTotal: 0, shardsDone: 0, bytesTotal: 0, bytesDone: 0, currentSegment: 0, ...extra };
}

describe("uploadPercent", () => {
  it.each([
    ["init", {}, 0],
    ["erasure", {}, 5],
    ["creating_intent", {}, 12],
    ["uploading", { bytesTotal: 200, bytesDone: 100 }, 52.5],
    ["uploading", { bytesTotal: 200, bytesDone: 200 }, 90],
    ["uploading", { bytesTotal: 200, bytesDone: 400 }, 90],
    ["uploading", { shardsTotal: 12, shardsDone: 3 }, 33.75],
    ["uploading", {}, 15],
    ["committing", {}, 92],
    ["finalizing", {}, 96],
    ["done", {}, 100],
    ["error", { bytesTotal: 300, bytesDone: 100 }, 40],
    ["error", { bytesTotal: 200, bytesDone: 100 }, 53],
    ["error", { shardsTotal: 12, shardsDone: 6 }, 0],
    ["paused", { bytesTotal: 200, bytesDone: 100 }, 0],
  ])("%s with %o is %d %", (stage, extra, expected) => {
    expect(uploadPercent(snap({ stage, ...extra }))).toBe(expected);
  });
});

describe("ProgressReporter", () => {
  it("never moves a counter back, caps the bytes at their total and hands out copies", () => {
    const details: UploadProgressSnapshot[] = [];
    const r = new ProgressReporter(undefined, (s) => details.push(s));
    r.update({ stage: "uploading", bytesTotal: 1000, bytesDone: 600, shardsDone: 4, segmentsDone: 1, transports: ["minerDirect"] });
    r.update({ bytesDone: 200, shardsDone: 2, segmentsDone: 0 });
    expect(r.snapshot()).toMatchObject({ bytesDone: 600, shardsDone: 4, segmentsDone: 1 });
    r.update({ bytesDone: 5000 });
    expect(r.snapshot().bytesDone).toBe(1000);
    details[0]!.transports!.push("changed");
    r.snapshot().transports!.push("changed");
    expect(r.snapshot().transports).toEqual(["minerDirect"]);
    expect(details).toHaveLength(3);
  });

  it.each([
    ["uploading with an intent", { stage: "uploading", intentId: "i1", currentSegment: 1, segmentsTotal: 3 }, "i1 2/3"],
    ["uploading past the last segment", { stage: "uploading", intentId: "i1", currentSegment: 7, segmentsTotal: 3 }, "i1 3/3"],
    ["uploading without a segment total", { stage: "uploading", intentId: "i1", currentSegment: 4, segmentsTotal: 0 }, "i1 1/0"],
    ["uploading without an intent", { stage: "uploading", currentSegment: 1, segmentsTotal: 3 }, ""],
    ["done", { stage: "done", intentId: "i1", dealId: "d9" }, "i1|d9"],
    ["done without a deal", { stage: "done", intentId: "i1" }, "i1|"],
    ["error", { stage: "error", intentId: "i1", error: "上传已取消" }, "上传已取消"],
    ["creating_intent", { stage: "creating_intent", intentId: "i1" }, "i1"],
    ["erasure", { stage: "erasure" }, ""],
  ])("legacy detail of %s", (_name, patch, text) => {
    const seen: Array<[string, string]> = [];
    new ProgressReporter((stage, detail) => seen.push([stage, detail])).update(patch);
    expect(seen).toEqual([[patch.stage, text]]);
  });

  it("a failing callback disturbs neither the other callback nor the run", () => {
    const legacy: string[] = [];
    const r = new ProgressReporter(
      (stage) => legacy.push(stage),
      () => {
        throw new Error("page gone");
      },
    );
    expect(() => r.update({ stage: "erasure" })).not.toThrow();
    const quiet = new ProgressReporter(() => {
      throw new Error("x");
    });
    expect(() => quiet.update({ stage: "done" })).not.toThrow();
    expect(legacy).toEqual(["erasure"]);
    expect(r.snapshot().stage).toBe("erasure");
  });
});
