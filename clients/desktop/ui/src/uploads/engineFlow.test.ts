// The three last phases of a run one after another on one scripted chain: the creation lands
// an intent with assignments, the batch commits record receipts, the finalisation finalises.
import { describe, expect, it } from "vitest";
import type { JsonMessage } from "../chain/tx/jsonMessages";
import type { ResumeRecordState } from "./engineSeams";
import { assignmentView, FakeExecutor, FakeGateway, fakeAuth, fakeMiner, minerSender, OWNER, RecordingProgress, runAll, toyPipeline, toyPlan } from "../testing/engineFakes";
import { finalizeUpload } from "./finalize";
import { createUploadIntent, timedExecutor } from "./intentCreation";
import { sendAndCommitShards } from "./shardSending";

const INTENT = "9a".repeat(32);
const SEGMENT = 96;

describe("an upload's intent, shards and finalisation", () => {
  it("creates the intent, commits every receipt co-signed and finalises", async () => {
    const gateway = new FakeGateway();
    gateway.miners = [fakeMiner(1), fakeMiner(2), fakeMiner(3), fakeMiner(4)];
    const data = new Uint8Array(3 * SEGMENT - 10).map((_, i) => (i * 13) & 0xff);
    const plan = toyPlan(data, SEGMENT);
    const committed: number[] = [];
    const executor = new FakeExecutor();
    executor.script = async (call, n) => {
      const m = call.messages[0] as JsonMessage;
      const v = JSON.parse(m.value) as Record<string, unknown>;
      if (m.type_url === "/zelk.storage.MsgCreateIntent") {
        gateway.intents.push({ intent_id: INTENT, file_root: plan.fileRoot, created_at_unix: 5 });
        gateway.views.set(INTENT, assignmentView(INTENT, plan.plainSegments, gateway.miners));
      } else if (m.type_url === "/zelk.storage.MsgBatchCommit") {
        committed.push((v.receipts as unknown[]).length);
      } else if (m.type_url === "/zelk.storage.MsgFinalizeDeal") {
        gateway.views.set(INTENT, { ...(gateway.views.get(INTENT) as object), status: "finalized", deal_id: 77 });
      }
      return { txhash: `TX${n}`, code: 0 };
    };
    const exec = timedExecutor(executor.exec, 1000);
    const progress = new RecordingProgress();
    const records: ResumeRecordState[] = [];
    const writeResume = async (s: ResumeRecordState) => {
      records.push(s);
    };

    const created = await createUploadIntent({
      api: gateway,
      master: OWNER,
      fileName: "report.pdf",
      plan,
      durationSeconds: 3600,
      deadlineUnix: 2_000_000_000,
      exec,
      executorRunsBeforeBroadcast: false,
      quoteFee: async () => "5000",
      findContinuable: async () => null,
      readStoredShards: async () => ({ doneSegments: [], settledSlots: new Map() }),
      writeResume,
      progress,
      envelopes: {},
    });
    const shards = await sendAndCommitShards({
      api: gateway,
      master: OWNER,
      intentId: created.intentId,
      plan,
      encrypted: false,
      dataShards: 4,
      parityShards: 2,
      durationSeconds: 3600,
      stored: created.stored,
      pipeline: toyPipeline(data, SEGMENT),
      sendShard: minerSender(gateway),
      runWithConcurrency: runAll,
      workers: 4,
      auth: fakeAuth,
      exec,
      progress,
      writeResume,
    });
    const result = await finalizeUpload({
      api: gateway,
      master: OWNER,
      intentId: created.intentId,
      exec,
      progress,
      counters: shards,
      txHashes: [...created.txHashes, ...shards.txHashes],
      lockedFee: created.lockedFee,
      clearResume: async () => {
        records.push({ intentId: "cleared", committedSegments: [] });
      },
      finalizePollIntervalMs: 1,
    });

    expect(result).toEqual({ intentId: INTENT, dealId: "77", dataKeyBase64: "", txHashes: ["TX1", "TX2", "TX3"], lockedFee: "5000" });
    expect(committed).toEqual([18]);
    expect(executor.calls.map((c) => c.options.memo)).toEqual(["zelk-upload", "zelk-commit", "zelk-upload"]);
    expect(records.at(-2)).toEqual({ intentId: INTENT, committedSegments: [0, 1, 2] });
    expect(records.at(-1)!.intentId).toBe("cleared");
    const stages = progress.stages();
    expect(stages.indexOf("creating_intent")).toBeLessThan(stages.indexOf("uploading"));
    expect(stages.slice(-2)).toEqual(["finalizing", "done"]);
  });
});
