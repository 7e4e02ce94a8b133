import { createUploadTask } from "../../uploads/queue/task";
import { isUnfinished, lifeMeter, taskGroups, taskPercent, transportLabelKey } from "./dataModel";
import { agentLimitText, customDurationSeconds, mergeFiles, parseCustomDurationDays } from "./uploadFormModel";

const DAY = 86_400;

describe("the upload form's rules", () => {
  it("keeps one entry for the same file picked twice and adds one of another size", () => {
    const a = { name: "a.txt", size: 3 };
    const list = [a];
    expect(mergeFiles(list, [{ name: "a.txt", size: 3 }])).toBe(list);
    expect(
      mergeFiles(list, [
        { name: "a.txt", size: 4 },
        { name: "a.txt", size: 4 },
      ]),
    ).toEqual([a, { name: "a.txt", size: 4 }]);
  });

  it.each([
    ["30", 30],
    [" 13140 ", 13140],
    ["13141", null],
    ["0", null],
    ["1.5", null],
    ["", null],
    ["-3", null],
  ])("custom days %j read as %j", (text, days) => expect(parseCustomDurationDays(text)).toBe(days));

  it("sets 13140 days as 1,135,296,000 s", () => expect(customDurationSeconds(13140)).toBe(1_135_296_000));

  it("writes an unlimited total and a daily remainder in ZELK", () => {
    expect(agentLimitText("en", "-1", "0")).toBe("Unlimited");
    expect(agentLimitText("en", "5000000000000000000", "2500000000000000000")).toBe("2.5 ZELK");
    expect(agentLimitText("en", "junk", "junk")).toBe("0 ZELK");
  });
});

describe("the stored-file view's rules", () => {
  it.each([
    { name: "ten of thirty days gone", now: 10 * DAY, created: 0, expires: 30 * DAY, percent: 33, days: 20 },
    { name: "expired", now: 40 * DAY, created: 0, expires: 30 * DAY, percent: 100, days: 0 },
    { name: "not started", now: 0, created: DAY, expires: DAY, percent: 0, days: 1 },
  ])("the lifetime meter when $name", ({ now, created, expires, percent, days }) => {
    expect(lifeMeter(now, created, expires)).toEqual({ percent, daysLeft: days });
  });

  it("groups tasks in order and offers only unfinished ones for termination", () => {
    const mk = (status: string) => ({ ...createUploadTask({ fileName: status }), status }) as ReturnType<typeof createUploadTask>;
    const groups = taskGroups(["completed", "paused", "uploading", "failed", "queued"].map(mk));
    expect(groups.map((g) => [g.key, g.tasks.map((t) => t.status)])).toEqual([
      ["uploads_active", ["uploading", "queued"]],
      ["uploads_pending", ["paused", "failed"]],
      ["uploads_finished", ["completed"]],
    ]);
    expect(taskGroups([mk("completed")]).map((g) => g.key)).toEqual(["uploads_finished"]);
    expect(taskPercent({ segmentsDone: 1, segmentsTotal: 3 })).toBe(33);
    expect(taskPercent({ segmentsDone: 0, segmentsTotal: 0 })).toBe(0);
    // Termination: every task that has not finished, and none that has.
    const all = ["creating", "queued", "uploading", "paused", "needs_source", "failed", "completed", "terminated"];
    expect(all.filter((status) => isUnfinished(mk(status)))).toEqual(["creating", "queued", "uploading", "paused", "needs_source", "failed"]);
  });

  it.each([
    [[], null],
    [["gatewayRelay"], "transport_gateway_relay"],
    [["gatewayRelay", "minerDirect"], "transport_mixed"],
    [["minerDirect"], "transport_miner_direct"],
    [["p2pDirect"], "transport_p2p_direct"],
  ])("transports %j show %s", (transports, key) => expect(transportLabelKey(transports)).toBe(key));
});
