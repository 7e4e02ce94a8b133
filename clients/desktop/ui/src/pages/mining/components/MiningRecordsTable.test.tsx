import { act } from "react";
import { render } from "../../../../test/render";
import { MiningConfigTabs } from "./MiningConfigTabs";
import { MiningRecordsTable } from "./MiningRecordsTable";
import type { MiningRecordRow } from "../../../mining/records";
import { miningText } from "../../../mining/texts";

const en = (key: string) => miningText("en", key);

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
      [en("min_records_all"), "true"],
      [en("min_records_stake"), "false"],
      [en("min_records_redeem"), "false"],
    ]);
    expect(host.querySelector("caption")?.textContent).toBe(en("min_records_title"));
    expect([...host.querySelectorAll("th")].map((th) => th.textContent)).toEqual(
      ["min_records_type", "min_records_amount", "min_records_time", "min_records_capacity_label", "min_records_tx"].map(en),
    );
    expect(host.querySelectorAll("tbody tr")).toHaveLength(2);
    expect(host.querySelector("tbody tr td:last-child")?.textContent).toBe(`${en("min_records_block")} #1 · ${en("min_records_hash")} 0x1 · http://node:9090`);
    expect(host.querySelector("tbody tr td")?.textContent).toBe(en("min_records_stake"));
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
    expect(view.host.querySelector('[role="group"]')?.getAttribute("aria-label")).toBe(miningText("zh", "min_config_title"));
    expect(buttons(view.host).map((b) => b.getAttribute("aria-pressed"))).toEqual(["true", "false"]);
    await act(async () => buttons(view.host)[1]?.click());
    expect(chosen).toEqual(["records"]);
    await view.unmount();
  });
});
