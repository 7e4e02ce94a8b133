import { testCodec } from "../../test/segmentCodec";
import { downloadSegmentShards } from "./segmentShards";
import { MAX_SOURCES_PER_SHARD, knownShardSources } from "./shardSources";
import type { ShardApi } from "./shardFetch";

const M1 = "https://m1.example.org";
const M2 = "https://m2.example.org";
const H = "ab".repeat(32);

describe("knownShardSources", () => {
  it("lists the assigned miner by block then by shard, then each receipt's miner once", () => {
    const plan = {
      segments: [{ segment_id: 0, shard_hashes: ["00", "0x" + H] }],
      receipts: [
        { segmentId: 0, shardIndex: 1, minerEndpoint: M1, shardCid: "bafy1", shardHash: H },
        { segmentId: 0, shardIndex: 1, minerEndpoint: M2 },
        { segmentId: 0, shardIndex: 2, minerEndpoint: "https://other.example.org" },
        { segmentId: 0, shardIndex: 1, minerEndpoint: "http://10.0.0.7:9000" },
      ],
    };
    const known = knownShardSources(plan, 0, 1, { shard_index: 1, endpoint: M1, shard_cid: "bafy1" });
    expect(known.expectedHash).toBe(H);
    expect(known.shardCID).toBe("bafy1");
    expect(known.sources).toEqual([
      { endpoint: M1, transport: "http-block", shardHash: H, shardCID: "bafy1" },
      { endpoint: M1, transport: "http-shard", shardHash: H },
      { endpoint: M2, transport: "http-shard", shardHash: H },
    ]);
  });

  it("fetches one shard from a bounded number of places however many receipts the plan lists", () => {
    const receipts = Array.from({ length: 40 }, (_, i) => ({ segment_id: 0, shard_index: 0, miner_endpoint: `https://m${i}.example.org` }));
    const known = knownShardSources({ receipts }, 0, 0, { shard_hash: H, endpoint: M1 });
    expect(known.sources).toHaveLength(MAX_SOURCES_PER_SHARD);
  });
});

describe("downloadSegmentShards", () => {
  it("gives only nulls for a segment without assignments, fetching nothing", async () => {
    const asked: string[] = [];
    const api: ShardApi = {
      getManifest: async () => ({}),
      downloadShard: async (e) => (asked.push(e), new Uint8Array(1)),
      downloadBlock: async (e) => (asked.push(e), new Uint8Array(1)),
    };
    const plan = { assignments: [{ segment_id: 1, shard_index: 0, shard_hash: H, endpoint: M1 }] };
    expect(await downloadSegmentShards(api, "id", plan, 0, 4, 2, { codec: testCodec })).toEqual(Array(6).fill(null));
    expect(asked).toEqual([]);
  });
});
