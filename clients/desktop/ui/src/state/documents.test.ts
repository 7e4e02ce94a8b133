import { useFakeBridge } from "../testing/fakeBridge";
import type { MiningEvent } from "./miningEvents";
import { MINING_EVENTS_KEY, loadMiningEvents, saveMiningEvents } from "./miningEvents";
import { BUNDLE_PIECE_BYTES, persistUploadBundle } from "./uploadBundle";

const event = (i: number): MiningEvent => ({ atUnix: i, severity: "info", code: `c${i}`, detail: "" });

describe("mining event log", () => {
  it("keeps the newest 200 on write and on read", () => {
    saveMiningEvents(Array.from({ length: 250 }, (_, i) => event(i)));
    const kept = loadMiningEvents();
    expect(kept).toHaveLength(200);
    expect([kept[0]?.atUnix, kept[199]?.atUnix]).toEqual([50, 249]);
    window.localStorage.setItem(MINING_EVENTS_KEY, JSON.stringify(Array.from({ length: 201 }, (_, i) => event(i))));
    expect(loadMiningEvents()[0]?.atUnix).toBe(1);
    window.localStorage.setItem(MINING_EVENTS_KEY, "{broken");
    expect(loadMiningEvents()).toEqual([]);
  });
});

describe("persistUploadBundle", () => {
  it("writes the bundle in pieces (8 MiB unless told) and answers its path", async () => {
    expect(BUNDLE_PIECE_BYTES).toBe(8 * 1024 * 1024);
    const pieces: number[] = [];
    useFakeBridge({
      uploads_begin_bundle: ({ file_name }) => ({ path: `/store/${file_name}` }),
      uploads_append_bundle: ({ chunk_base64 }) => {
        pieces.push(atob(chunk_base64).length);
        return { size: 0 };
      },
    });
    await expect(persistUploadBundle(new Uint8Array(2 * 1024 + 5), "b.zip", 1024)).resolves.toBe("/store/b.zip");
    expect(pieces).toEqual([1024, 1024, 5]);
  });

  it.each([
    ["no bridge", null],
    [
      "a failed append",
      {
        uploads_begin_bundle: () => ({ path: "/p" }),
        uploads_append_bundle: () => {
          throw "disk full";
        },
      },
    ],
  ] as const)("answers the empty text with %s", async (_name, handlers) => {
    if (handlers) useFakeBridge(handlers);
    await expect(persistUploadBundle(new Uint8Array(3), "b.zip")).resolves.toBe("");
  });
});
