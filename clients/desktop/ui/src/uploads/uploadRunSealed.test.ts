// A private file's sealed segments go to the encoder as they are, to plan and to send: the
// platform's fresh buffer, a tag longer than the buffers segments are read into, is handed over
// instead of copied, and sealing the segment again (should the worker fail after taking it)
// gives the same bytes.
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeMiner, FakeUploadNetwork, OWNER_KEY, quickRunOptions } from "../testing/engineFakes";
import { MIB } from "../format/sizes";
import * as encoder from "./segmentEncoder";
import { handOverSegment, takeHandedOver } from "./segmentHandOver";
import { upload } from "./uploadRun";
import { seededBytes } from "../../test/seededBytes";

// Each request noted as it reaches the encoder, planning's and the sending's: whether its
// segment was handed over and whether reading it again gives the same bytes (the mark is put
// back for the encoder).
const seen: { phase: "planning" | "sending"; handedOver: boolean; sameAgain: boolean; into: boolean }[] = [];
vi.mock("./segmentEncoder", async (original) => {
  const actual = await original<typeof import("./segmentEncoder")>();
  return {
    ...actual,
    encodeSegment: vi.fn(async (request: Parameters<typeof actual.encodeSegment>[0]) => {
      const reread = takeHandedOver(request.data);
      const again = reread ? await reread() : undefined;
      const phase = request.withShards === false ? "planning" : "sending";
      seen.push({ phase, handedOver: !!reread, sameAgain: !!again && Buffer.from(again).equals(Buffer.from(request.data)), into: request.into !== undefined });
      if (reread) handOverSegment(request.data, reread);
      return actual.encodeSegment(request);
    }),
  };
});

afterEach(() => {
  seen.length = 0;
});

describe("a private file's sealed segments", () => {
  it("are handed to the encoder as they are, and sealed again alike", { timeout: 120_000 }, async () => {
    const net = new FakeUploadNetwork([fakeMiner(1), fakeMiner(2), fakeMiner(3), fakeMiner(4)]);
    const file = seededBytes(2 * 4 * MIB + 999, 8);
    await upload(
      net,
      quickRunOptions(net, {
        fileName: "ledger.bin",
        data: file,
        encryption: { dataKey: seededBytes(32, 1), nonceBase: seededBytes(32, 2) },
        ownerVaultKey: seededBytes(32, 3),
        ownerPrivateKey: OWNER_KEY,
      }),
    );
    for (const phase of ["planning", "sending"]) {
      expect(seen.filter((request) => request.phase === phase)).toEqual([0, 1, 2].map(() => ({ phase, handedOver: true, sameAgain: true, into: false })));
    }
  });
});
