// Chunks' base64 written ahead by the encoder only where the shards go over HTTP first: the
// desktop's sidecar takes a whole shard's text of its own.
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
    const bridge = {
      uploadDirect: async (payload: unknown) => {
        tried.push(payload);
        return { ok: false, code: "no_route", error: "no route to the miner" };
      },
      cancelDirect: async () => null,
    };
    const requests = await sendingRequests(bridge);
    expect(tried.length).toBeGreaterThan(0);
    expect(requests.length).toBeGreaterThan(0);
    expect(requests.every((r) => r.base64Chunks === undefined)).toBe(true);
  });
});
