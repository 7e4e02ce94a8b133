// The chosen file's facts as the detail panel gets them from the gateway: whose it is (read
// again after a transfer), its replica health with the chain's stop reason and repair tasks, and
// the availability sample, probed shard by shard when the gateway only draws the slots.
import { act } from "react";
import { Deferred } from "../../../../test/app/deferred";
import { GW, harness, Hooks, settle } from "../../../../test/app/rootHarness";
import type { FileFacts } from "./useFileFacts";
import { useFileFacts } from "./useFileFacts";
import { healthOf, ownedByAddress, recoverableOf, repairTasksOf, summariseProbes } from "./fileFacts";
import { sampleAvailability } from "./availabilitySample";

const OWNER = "0x1111111111111111111111111111111111111111";
const OTHER = "0x2222222222222222222222222222222222222222";
const ID = "c".repeat(64);
const wallets = [{ id: "w1", name: "Main", address: OWNER, privateKey: "safe:x", createdAt: 1 }];
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

describe("the file's facts read from the gateway", () => {
  it.each([
    ["the owner in another case", { user: OWNER.toUpperCase().replace("0X", "0x") }, true],
    ["another owner", { user: OTHER }, false],
    ["an owner the record does not name", { user: "" }, null],
    ["the evm form beside a bech32 user", { user: "zelk1qqq", user_evm: OTHER }, false],
  ])("ownership with %s", (_name, intent, want) => {
    expect(ownedByAddress({ intent }, OWNER)).toBe(want);
  });

  it.each([
    ["its own word that it can", { recoverable: true, segments: [{ data_shards: 4, available: 1 }] }, true],
    ["its own word that it cannot", { recoverable: false, segments: [{ data_shards: 4, available: 6 }] }, false],
    [
      "every segment with its data shards",
      {
        segments: [
          { data_shards: 4, available: 4 },
          { data_shards: 4, available: 6 },
        ],
      },
      true,
    ],
    [
      "a segment short of them",
      {
        segments: [
          { data_shards: 4, available: 4 },
          { data_shards: 4, available: 3 },
        ],
      },
      false,
    ],
    ["no segments", { segments: [] }, false],
    ["an error answer", { error: "intent not found" }, false],
  ])("the gateway can rebuild the file by %s", (_name, answer, want) => {
    expect(recoverableOf(answer)).toBe(want);
  });

  it("fills what the health answer leaves out: missing shards, the shards needed, the intent's stop reason", () => {
    const answer = {
      status: "finalized",
      segments: [
        { segment_id: 0, data_shards: 4, shards: 6, committed: 6, available: 5 },
        { segment_id: 1, data_shards: 4, shards: 6, committed: 6, available: 6 },
      ],
      total_shards: 12,
      available_shards: 11,
    };
    expect(healthOf(answer, { access_reason: "governance_freeze" })).toEqual({
      status: "finalized",
      access_reason: "governance_freeze",
      available_shards: 11,
      total_shards: 12,
      missing_shards: 1,
      min_required_shards: 8,
    });
    expect(healthOf({ error: "intent not found" })).toBeNull();
    expect(repairTasksOf({ tasks: [{ task_id: "r", segment_index: 2, shard_index: "x", reward: "-1" }] })).toEqual([
      { task_id: "r", segment_id: 2, shard_index: 0, status: "", reason: "", reward: "0" },
    ]);
  });

  it("samples availability by fetching each drawn shard and checking its hash", async () => {
    const good = new Uint8Array([1, 2, 3]);
    const fetched: string[] = [];
    const summary = await sampleAvailability(
      {
        readSample: async () => ({
          samples: [
            { segment_id: 0, shard_index: 0, shard_hash: "aa", endpoint: "http://127.0.0.1:9001" },
            { segment_id: 0, shard_index: 1, shard_hash: "bb", endpoint: "http://127.0.0.1:9002" },
            { segment_id: 1, shard_index: 4, shard_hash: "cc", endpoint: "http://127.0.0.1:9003" },
            { segment_id: 1, shard_index: 5, shard_hash: "dd", endpoint: "http://10.0.0.1:9004" },
          ],
        }),
        downloadShard: async (endpoint, hash) => {
          fetched.push(endpoint);
          if (hash === "cc") throw new Error("connection refused");
          return good;
        },
        // Every miner answers the same bytes: only the slot whose hash they have is served.
        shardHash: (bytes) => (bytes === good ? "aa" : "zz"),
        allowLocalEndpoints: true,
      },
      ID,
    );
    // A refused connection and bytes of another hash count as unavailable; a local network lets
    // the private address be asked too.
    expect(summary.sampled).toBe(4);
    expect(summary.available).toBe(1);
    expect(summary.unavailable).toEqual(["seg 0 / shard 1", "seg 1 / shard 4", "seg 1 / shard 5"]);
    expect(summary.available_by_source).toEqual({ miner: 1 });
    expect(fetched).toHaveLength(4);
    expect(summariseProbes([], [])).toEqual({ availability_ratio: 0, available: 0, sampled: 0, available_by_source: {}, unavailable: [] });
  });

  it("takes the gateway's own summary of a sample when it gives one, fetching nothing", async () => {
    const downloadShard = vi.fn();
    const summary = await sampleAvailability(
      {
        readSample: async () => ({ availability_ratio: 0.5, sampled: 6, available: 3, available_by_source: { gateway: 3 }, unavailable: ["x"] }),
        downloadShard,
        shardHash: () => "",
        allowLocalEndpoints: false,
      },
      ID,
    );
    expect(summary).toEqual({ availability_ratio: 0.5, available: 3, sampled: 6, available_by_source: { gateway: 3 }, unavailable: ["x"] });
    expect(downloadShard).not.toHaveBeenCalled();
  });
});

describe("useFileFacts", () => {
  function gateway() {
    let owner = OWNER;
    const health = new Deferred<Response>();
    const seen: string[] = [];
    const fetchImpl = async (input: RequestInfo | URL) => {
      const url = new URL(String(input));
      seen.push(`${url.pathname}${url.search}`);
      if (url.pathname === `/intents/${ID}`) return json({ intent_id: ID, user: owner, status: "finalized", access_reason: "billing_expired" });
      if (url.pathname === `/intents/${ID}/health`) return health.promise;
      if (url.pathname === "/repairs/chain") return json({ tasks: [{ task_id: "t", segment_id: 0, shard_index: 2, status: "open", reason: "lost", reward: "7" }] });
      return json({ error: "not found" }, 404);
    };
    return { fetchImpl, seen, health, transferTo: (to: string) => (owner = to) };
  }

  it("reads whose the file is, its health and tasks, and after a transfer sees it as another wallet's", async () => {
    const gw = gateway();
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, fetchImpl: gw.fetchImpl });
    let facts!: FileFacts;
    const view = await h.mount(<Hooks run={() => void (facts = useFileFacts(ID))} />);
    await settle();
    expect(facts.ownedByMe).toBe(true);
    expect(facts.health).toBeNull();
    gw.health.resolve(json({ status: "finalized", total_shards: 6, available_shards: 6, segments: [{ data_shards: 4 }] }));
    await settle();
    expect(facts.health).toEqual({ status: "finalized", access_reason: "billing_expired", available_shards: 6, total_shards: 6, missing_shards: 0, min_required_shards: 4 });
    expect(facts.repairTasks.map((r) => r.task_id)).toEqual(["t"]);
    expect(gw.seen).toContain(`/repairs/chain?intent_id=${ID}`);

    gw.transferTo(OTHER);
    await act(async () => h.actions.noteTransfer());
    await settle();
    expect(facts.ownedByMe).toBe(false);
    expect(GW).toBe(h.store.getState().chainApi.getBaseUrl());
    await view.unmount();
  });

  it("drops a late answer for the file chosen before", async () => {
    const late = new Deferred<Response>();
    const fetchImpl = async (input: RequestInfo | URL) => {
      const url = new URL(String(input));
      if (url.pathname === `/intents/${ID}`) return late.promise;
      if (url.pathname === `/intents/${"d".repeat(64)}`) return json({ user: OWNER });
      return json({ error: "not found" }, 404);
    };
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, fetchImpl });
    let facts!: FileFacts;
    let id = ID;
    const view = await h.mount(<Hooks run={() => void (facts = useFileFacts(id))} />);
    await settle();
    id = "d".repeat(64);
    await act(async () => h.actions.noteTransfer());
    await settle();
    expect(facts.ownedByMe).toBe(true);
    late.resolve(json({ user: OTHER }));
    await settle();
    expect(facts.ownedByMe).toBe(true);
    await view.unmount();
  });
});
