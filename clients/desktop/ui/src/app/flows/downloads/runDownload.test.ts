import { testCodec } from "../../../../test/segmentCodec";
import { INTENT, minerUrl, shardUrl, storedFile } from "../../../../test/shardPlan";
import type { DownloadsBridge } from "../../../bridge/bridge";
import { describeError } from "../../../format/errors";
import { t } from "../../../texts/translate";
import { setup } from "./downloadFixture";
import { publicShardRoad, type DownloadDeps } from "./runDownload";

// A public file two of whose miners' shards cannot be had: after its rounds the shard road fails
// saying so (the ranged road would ask the gateway, whose copy comes from the same miners), and
// the part written so far is left for a continue.
describe("the shard road of a file its miners cannot serve", () => {
  it("fails with the counts instead of falling through, leaving the session on disk", async () => {
    const whole = Uint8Array.from({ length: 10_000 }, (_, i) => (i * 13) & 0xff);
    const file = storedFile([whole.slice(0, 8192), whole.slice(8192)], whole.length, 8192);
    file.serve(Object.fromEntries([2, 3, 4].map((r) => [shardUrl(minerUrl(r), file.hashes[1]![r]!), { status: 503 }])));
    const commands: string[] = [];
    const downloads = {
      shardStart: async () => (commands.push("start"), { completedSegments: [] }),
      shardWrite: async (_id: string, index: number) => (commands.push(`write ${index}`), { completedSegments: 1, totalSegments: 2, bytesDone: 8192, percent: 81 }),
      shardFinish: async () => (commands.push("finish"), { path: "/x" }),
      shardCancel: async () => (commands.push("cancel"), null),
      start: async () => (commands.push("ranged"), null),
    } as unknown as DownloadsBridge;
    const deps: DownloadDeps = { ...setup(file.plan).deps, api: file.api, downloads, codec: { ...testCodec }, allowLocalEndpoints: true };
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const outcome = publicShardRoad(deps, { intentId: INTENT, fileName: "report.bin", fileSize: whole.length, private: false, stopReason: "" }, file.plan);
      await vi.runAllTimersAsync();
      const ended = await outcome;
      expect(ended).toMatchObject({ kind: "failed" });
      const error = (ended as { error: unknown }).error;
      expect(error).toMatchObject({ name: "TooFewShardsError", got: 3, needed: 4 });
      expect(describeError(error, "en")).toBe(t("en", "data_download_too_few_shards").replace("{segment}", "2").replace("{got}", "3").replace("{needed}", "4"));
      expect(commands).toEqual(["start", "write 0"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
