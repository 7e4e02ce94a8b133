import { Blob as NodeBlob } from "node:buffer";
import { ResumeMismatchError, UploadResumeError } from "../../../uploads/resumeTarget";
import type { UploadRunOptions, UploadRunResult } from "../../../uploads/uploadRunOptions";
import { t, tf } from "../../../texts/translate";
import { resumeFailureText, resumeFileRefusal, resumeKeyErrorText, resumeStepOfStage, resumeStepOfText, runResume, type ResumableOrder, type ResumeDeps } from "./resumeUnfinished";

const MIB = 1024 * 1024;
const order = (patch: Partial<ResumableOrder> = {}): ResumableOrder => ({
  intentId: "ab".repeat(32),
  fileName: "trip.bin",
  fileSize: 3 * MIB + 7,
  encrypted: false,
  segmentSize: 4 * MIB,
  durationSeconds: 31_536_000,
  committedSegments: 1,
  segmentCount: 2,
  ...patch,
});

describe("the picked file against the order, before any chain work", () => {
  // A private order records one 16-byte tag per stored segment.
  const privateSize = 5 * MIB + 2 * 16;
  it.each([
    { name: "a public file of the same size", order: order(), size: 3 * MIB + 7, want: "" },
    { name: "a public file of another size names both sizes", order: order(), size: 2 * MIB, want: tf("en", "data_resume_wrong_file", { size: "2.0 MiB", expected: "3.0 MiB" }) },
    { name: "a private file whose stored size matches", order: order({ encrypted: true, fileSize: privateSize, segmentSize: 4 * MIB + 16 }), size: 5 * MIB, want: "" },
    {
      name: "a private file of another size is a mismatch",
      order: order({ encrypted: true, fileSize: privateSize, segmentSize: 4 * MIB + 16 }),
      size: 5 * MIB + 1,
      want: t("en", "data_resume_mismatch"),
    },
    { name: "an order without a known size takes any file", order: order({ fileSize: 0 }), size: 12, want: "" },
  ])("$name", ({ order, size, want }) => {
    expect(resumeFileRefusal("en", order, { name: "picked.bin", size })).toBe(want);
  });
});

describe("the dialog's step", () => {
  it.each([
    ["finalizing the intent", "finalize"],
    ["上传完成", "finalize"],
    ["Done", "finalize"],
    ["uploading segment 2", "transfer"],
    ["sending shard 4", "transfer"],
    ["分片 3/6", "transfer"],
    ["reading the manifest", null],
  ])("the text %s moves to %s", (text, want) => expect(resumeStepOfText(text)).toBe(want));

  it.each([
    ["finalizing", "finalize"],
    ["done", "finalize"],
    ["uploading", "transfer"],
    ["committing", "transfer"],
    ["creating_intent", "transfer"],
    ["planning", null],
  ])("the stage %s moves to %s", (stage, want) => expect(resumeStepOfStage(stage)).toBe(want));
});

describe("what a failed resume says", () => {
  const live = new AbortController().signal;
  const stopped = AbortSignal.abort();
  it.each([
    { name: "an abort: the order stays on chain", err: new Error("x"), signal: stopped, key: "up_cancelled_locked" },
    { name: "an abort error", err: Object.assign(new Error("aborted"), { name: "AbortError" }), signal: live, key: "up_cancelled_locked" },
    { name: "another file's content", err: new ResumeMismatchError(), signal: live, key: "data_resume_mismatch" },
    { name: "no key for the order's data", err: new UploadResumeError("key_unavailable"), signal: live, key: "data_resume_no_key" },
    { name: "an order that ended", err: new UploadResumeError("intent_finished"), signal: live, key: "data_resume_finished" },
    { name: "a private order whose nonce the gateway does not give", err: new UploadResumeError("nonce_unavailable"), signal: live, key: "data_resume_no_nonce" },
  ])("$name", ({ err, signal, key }) => expect(resumeFailureText("en", err, signal)).toBe(t("en", key)));

  it("shows any other error's own text, and the fall-back without one", () => {
    expect(resumeFailureText("en", new Error("gateway unreachable"), live)).toContain("gateway unreachable");
    expect(resumeFailureText("en", new Error(""), live)).toBe(t("en", "up_failed"));
  });
});

describe("the resume run", () => {
  const bytes = Uint8Array.from({ length: 10 }, (_, i) => i);
  // A Blob that reads (jsdom's does not).
  const file = Object.assign(new NodeBlob([bytes]) as unknown as Blob, { name: "trip.bin" });
  const result: UploadRunResult = { intentId: "ab".repeat(32), dealId: "7", dataKeyBase64: "", txHashes: [], lockedFee: "0" };

  function deps(patch: Partial<ResumeDeps> = {}) {
    const seen: { fingerprint: string; options: UploadRunOptions | null; ready: number } = { fingerprint: "", options: null, ready: 0 };
    const d: ResumeDeps = {
      address: "0xowner",
      agentAddress: "0xagent",
      agentPermissions: ["write_data"],
      agentSecret: async () => ({ privateKey: "0x" + "11".repeat(32) }),
      vaultKey: async () => new Uint8Array(32),
      agentKeys: async () => [],
      run: async (fingerprint, work) => {
        seen.fingerprint = fingerprint;
        return work();
      },
      upload: async (options) => {
        seen.options = options;
        return result;
      },
      onReady: () => {
        seen.ready += 1;
      },
      onStep: () => {},
      signal: new AbortController().signal,
      ...patch,
    };
    return { d, seen };
  }

  it("runs the engine on the order's intent with the agent key, in the queue under the resume fingerprint", async () => {
    const { d, seen } = deps();
    await expect(runResume(d, order({ fileSize: 10 }), file)).resolves.toBe(result);
    expect(seen.fingerprint).toBe(`resume:0xowner:0xagent:${"ab".repeat(32)}:trip.bin:10`);
    expect(seen.ready).toBe(1);
    const o = seen.options!;
    expect([o.resumeIntentId, o.master, o.fileName, o.fileSize, o.dataShards, o.parityShards, o.durationSeconds, o.segmentProfile, o.segmentDevice]).toEqual([
      "ab".repeat(32),
      "0xowner",
      "trip.bin",
      10,
      4,
      2,
      31_536_000,
      "auto",
      "desktop",
    ]);
    expect(o.agent?.agentAddress).toBe("0xagent");
    expect(o.uploadAuth?.privateKey).toBe("0x" + "11".repeat(32));
    // Segments are slices of the picked file; the last one is short.
    expect(Array.from(await o.readSegment!(1, 4))).toEqual([4, 5, 6, 7]);
    expect(Array.from(await o.readSegment!(2, 4))).toEqual([8, 9]);
    expect(o.agentKeys).toBeUndefined();
  });

  it("refuses before the engine without the agent's signing key, or without the vault key for a private order", async () => {
    const noAgent = deps({ agentSecret: async () => null });
    const err = await runResume(noAgent.d, order(), file).catch((e: unknown) => e);
    expect(resumeKeyErrorText("en", err)).toBe(t("en", "up_agent_key_missing"));
    const noVault = deps({ vaultKey: async () => null });
    const err2 = await runResume(noVault.d, order({ encrypted: true }), file).catch((e: unknown) => e);
    expect(resumeKeyErrorText("en", err2)).toBe(t("en", "up_err_no_key"));
    expect([noAgent.seen.options, noVault.seen.options, noAgent.seen.ready, noVault.seen.ready]).toEqual([null, null, 0, 0]);
    // A public order goes on without a vault key.
    await expect(runResume(noVault.d, order(), file)).resolves.toBe(result);
  });

  it("passes the agent keys for a private order, and moves the dialog with the engine's progress", async () => {
    const steps: string[] = [];
    const { d, seen } = deps({
      agentKeys: async () => [{ agent_pub: "02aa" }],
      onStep: (step) => steps.push(step),
      upload: async (options) => {
        seen.options = options;
        options.onProgressDetail?.({ stage: "uploading", segmentsTotal: 2, segmentsDone: 1, shardsTotal: 12, shardsDone: 6, bytesTotal: 10, bytesDone: 5, currentSegment: 1 });
        options.onProgress?.("finalize", "finalizing");
        return result;
      },
    });
    await runResume(d, order({ encrypted: true }), file);
    expect(seen.options?.agentKeys).toEqual([{ agent_pub: "02aa" }]);
    expect(steps).toEqual(["transfer", "finalize"]);
  });

  it("does nothing once cancelled", async () => {
    const { d, seen } = deps({ signal: AbortSignal.abort() });
    await expect(runResume(d, order(), file)).rejects.toMatchObject({ name: "AbortError" });
    expect(seen.options).toBeNull();
  });
});
