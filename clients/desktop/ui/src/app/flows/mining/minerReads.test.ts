// The miner record and the delete tasks as the gateway answers them.
import { ChainApi } from "../../../chain/chainApi";
import { readDeleteTasks, taskCountOf } from "./deleteTasks";
import { readMinerRecord } from "./minerRecord";

const ADDR = "0x1111111111111111111111111111111111111111";

function api(routes: Record<string, () => Response>) {
  const seen: string[] = [];
  const fetchImpl = async (input: RequestInfo | URL) => {
    const url = new URL(String(input));
    const key = url.pathname + url.search;
    seen.push(key);
    const route = Object.entries(routes).find(([path]) => key.startsWith(path));
    return route ? route[1]() : new Response(JSON.stringify({ error: "not found" }), { status: 404 });
  };
  return { api: new ChainApi("http://gw.test", { fetchImpl }), seen };
}

const json =
  (body: unknown, status = 200) =>
  () =>
    new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

describe("the miner record", () => {
  it("reads the record and its rewards into the split and the days", async () => {
    const { api: a } = api({
      [`/miners/${ADDR}/rewards`]: json({
        total_earned_wei: "3000",
        total_released_wei: "1000",
        claimable_wei: "500",
        buckets: [
          { day: 1, total_wei: "10" },
          { day: 3, total_wei: "20", released_wei: "5" },
        ],
      }),
      [`/miners/${ADDR}`]: json({ miner_address: ADDR, status: "active", stake: "9" }),
    });
    const read = await readMinerRecord(a, ADDR, "en");
    expect(read.record?.status).toBe("active");
    expect(read.rewardSplit).toEqual({ totalEarnedWei: 3000n, claimedWei: 1000n, claimableWei: 500n, releasedWei: 1500n, pendingWei: 1500n });
    expect(read.rewardDays.map((d) => d.day)).toEqual([3, 1]);
    expect([read.error, read.failed]).toEqual(["", false]);
  });

  it.each([
    ["a miner the gateway does not hold", json({ error: "miner not found" }, 404), false],
    ["a record without an address", json({ status: "active" }), false],
    ["a gateway failure", json({ error: "boom" }, 500), true],
  ])("reads %s as no record", async (_name, answer, failed) => {
    const { api: a } = api({ [`/miners/${ADDR}`]: answer });
    const read = await readMinerRecord(a, ADDR, "en");
    expect(read.record).toBeNull();
    expect(read.failed).toBe(failed);
    expect(read.error !== "").toBe(failed);
  });

  it("keeps the record and zeroes the rewards when only the rewards fail", async () => {
    const { api: a } = api({ [`/miners/${ADDR}/rewards`]: json({}, 500), [`/miners/${ADDR}`]: json({ miner_address: ADDR }) });
    const read = await readMinerRecord(a, ADDR, "en");
    expect(read.record?.miner_address).toBe(ADDR);
    expect(read.rewardSplit.totalEarnedWei).toBe(0n);
    expect(read.failed).toBe(false);
  });

  it("reads nothing without a wallet", async () => {
    const { api: a, seen } = api({});
    expect((await readMinerRecord(a, "", "en")).record).toBeNull();
    expect(seen).toEqual([]);
  });
});

describe("the delete tasks", () => {
  it.each([
    ["a total", { total: 7, tasks: [{}] }, { count: 7, partial: false }],
    ["a truncated page", { tasks: [{}], returned: 1, truncated: true }, { count: 1, partial: true }],
    ["a partial total", { total: 3, partial: true }, { count: 3, partial: true }],
    ["an empty page", { tasks: [], returned: 0, truncated: false }, { count: 0, partial: false }],
    ["no answer", null, { count: 0, partial: false }],
  ])("counts %s", (_name, answer, count) => expect(taskCountOf(answer)).toEqual(count));

  it("asks the pending and the expired tasks of the miner, one each", async () => {
    const { api: a, seen } = api({
      "/delete-tasks?miner": () => new Response(JSON.stringify({ tasks: [{}], returned: 1, truncated: true }), { status: 200 }),
    });
    const tasks = await readDeleteTasks(a, ADDR, "en", () => 42);
    expect(tasks).toEqual({ pending: 1, expired: 1, partial: true, error: "", checkedAt: 42 });
    expect(seen.sort()).toEqual([`/delete-tasks?miner=${ADDR}&status=expired&limit=1`, `/delete-tasks?miner=${ADDR}&status=pending&limit=1`]);
  });

  it("gives unknown counts and the reason when a read fails", async () => {
    const { api: a } = api({ "/delete-tasks": json({ error: "down" }, 500) });
    const tasks = await readDeleteTasks(a, ADDR, "en", () => 1);
    expect([tasks.pending, tasks.expired]).toEqual([null, null]);
    expect(tasks.error).not.toBe("");
  });
});
