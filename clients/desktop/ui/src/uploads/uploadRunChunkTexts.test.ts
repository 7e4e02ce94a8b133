// Chunks' base64 written ahead by the encoder only where the shards go over HTTP first: the
// desktop's sidecar takes a whole shard's text of its own. Where the texts are written, making a
// segment takes about as long as sending one, so the next is made early.
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeMiner, FakeUploadNetwork, quickRunOptions } from "../testing/engineFakes";
import { MIB } from "../format/sizes";
import * as encoder from "./segmentEncoder";
import { upload } from "./uploadRun";
import { resetSidecarCooldowns } from "./sidecarUpload";
import { seededBytes } from "../../test/seededBytes";

vi.mock("./segmentEncoder", async (original) => {
  const actual = await original<typeof import("./segmentEncoder")>();
  return { ...actual, encodeSegment: vi.fn(actual.encodeSegment) };
});

afterEach(() => {
  vi.mocked(encoder.encodeSegment).mockClear();
  resetSidecarCooldowns();
});

// A bridge whose sidecar never reaches the miner: every shard then goes over HTTP.
function noRouteBridge(tried: unknown[] = []) {
  return {
    uploadDirect: async (payload: unknown) => {
      tried.push(payload);
      return { ok: false, code: "no_route", error: "no route to the miner" };
    },
    cancelDirect: async () => null,
  };
}

const sendingCount = () => vi.mocked(encoder.encodeSegment).mock.calls.filter(([request]) => request.withShards === true).length;

// The sending's encoder requests (planning's ask for hashes only) of one run.
async function sendingRequests(bridge?: { uploadDirect(payload: unknown): Promise<unknown>; cancelDirect(id: string | null): Promise<unknown> }) {
  const net = new FakeUploadNetwork([fakeMiner(1), fakeMiner(2), fakeMiner(3), fakeMiner(4)]);
  await upload(net, quickRunOptions(net, { data: seededBytes(MIB + 7, 3), shardChunkBytes: 256 * 1024 }), bridge ? { bridge } : {});
  return vi
    .mocked(encoder.encodeSegment)
    .mock.calls.map(([request]) => request)
    .filter((r) => r.withShards === true);
}

describe("the sending's chunk texts", () => {
  it("are written ahead for shards sent over HTTP", { timeout: 120_000 }, async () => {
    const requests = await sendingRequests();
    expect(requests.length).toBeGreaterThan(0);
    expect(requests.every((r) => r.base64Chunks === 256 * 1024)).toBe(true);
  });

  it("are not written where the sidecar is tried first (the shards still arrive over HTTP when it cannot deliver)", { timeout: 120_000 }, async () => {
    const tried: unknown[] = [];
    const requests = await sendingRequests(noRouteBridge(tried));
    expect(tried.length).toBeGreaterThan(0);
    expect(requests.length).toBeGreaterThan(0);
    expect(requests.every((r) => r.base64Chunks === undefined)).toBe(true);
  });

  // Three segments of 4 MiB; segment 0's first shard is held until the sending has asked the
  // encoder for segment 2, or two seconds have passed.
  it.each([
    { name: "over HTTP, segment 2 is made while segment 0's first shard is still on its way", sidecar: false, early: true },
    { name: "where the sidecar is tried first, segment 2 is made only once segment 0 is all in", sidecar: true, early: false },
  ])("$name", { timeout: 120_000 }, async ({ sidecar, early }) => {
    const net = new FakeUploadNetwork([fakeMiner(1), fakeMiner(2), fakeMiner(3), fakeMiner(4)]);
    let madeWhileHeld: boolean | undefined;
    const chunk = net.uploadShardChunk.bind(net);
    net.uploadShardChunk = async (payload, endpoint, offset, final) => {
      const doc = payload as { segmentId: number; shardIndex: number };
      if (doc.segmentId === 0 && doc.shardIndex === 0 && offset === 0) {
        await vi.waitFor(() => expect(sendingCount()).toBeGreaterThanOrEqual(3), { timeout: 2_000, interval: 5 }).catch(() => undefined);
        madeWhileHeld = sendingCount() >= 3;
      }
      return chunk(payload, endpoint, offset, final);
    };
    const options = quickRunOptions(net, { data: seededBytes(8 * MIB + 1, 5), shardChunkBytes: 256 * 1024, segmentProfile: "manual", segmentSize: 4 * MIB });
    await upload(net, options, sidecar ? { bridge: noRouteBridge() } : {});
    expect(net.accepted).toHaveLength(18);
    expect(madeWhileHeld).toBe(early);
  });
});
