import { act } from "react";
import { render } from "../../test/render";
import { MiningConfigTabs } from "./MiningConfigTabs";
import { MiningRecordsTable } from "./MiningRecordsTable";
import type { MiningRecordRow } from "./records";

const row = (id: string, kind: "stake" | "redeem", endpoint = ""): MiningRecordRow => ({
  id,
  kind,
  amount: `${id} ZELK`,
  time: "2026-12-16 12:00",
  capacity: "500 GB",
  endpoint,
  block: `#${id}`,
  hash: `0x${id}`,
});

const buttons = (host: HTMLElement) => [...host.querySelectorAll("button")];

describe("MiningRecordsTable", () => {
  it("shows the empty text without rows", async () => {
    const view = await render(<MiningRecordsTable locale="en" rows={[]} emptyText="nothing yet" />);
    expect(view.host.textContent).toBe("nothing yet");
    expect(view.host.querySelector("table")).toBeNull();
    await view.unmount();
  });

  it("filters by kind, starting at all, and shows the empty text for a filter without rows", async () => {
    const view = await render(<MiningRecordsTable locale="en" rows={[row("1", "stake", "http://node:9090"), row("2", "stake")]} emptyText="nothing yet" />);
    const host = view.host;
    expect(buttons(host).map((b) => [b.textContent, b.getAttribute("aria-pressed")])).toEqual([
      ["All", "true"],
      ["Stake", "false"],
      ["Redeem", "false"],
    ]);
    expect(host.querySelector("caption")?.textContent).toBe("Stake records");
    expect([...host.querySelectorAll("th")].map((th) => th.textContent)).toEqual(["Type", "Amount", "Time", "Capacity", "Transaction"]);
    expect(host.querySelectorAll("tbody tr")).toHaveLength(2);
    expect(host.querySelector("tbody tr td:last-child")?.textContent).toBe("Block #1 Hash 0x1 http://node:9090");
    await act(async () => buttons(host)[2]?.click());
    expect(host.querySelector("table")).toBeNull();
    expect(host.textContent).toContain("nothing yet");
    await act(async () => buttons(host)[1]?.click());
    expect(host.querySelectorAll("tbody tr")).toHaveLength(2);
    await view.unmount();
  });
});

describe("MiningConfigTabs", () => {
  it("is a labelled pair of buttons reporting the chosen tab", async () => {
    const chosen: string[] = [];
    const view = await render(<MiningConfigTabs locale="zh" tab="config" onChange={(tab) => chosen.push(tab)} />);
    expect(view.host.querySelector('[role="group"]')?.getAttribute("aria-label")).toBe("挖矿配置");
    expect(buttons(view.host).map((b) => b.getAttribute("aria-pressed"))).toEqual(["true", "false"]);
    await act(async () => buttons(view.host)[1]?.click());
    expect(chosen).toEqual(["records"]);
    await view.unmount();
  });
});
