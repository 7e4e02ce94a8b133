import { act } from "react";
import { render } from "../../../../test/render";
import { BalanceFigure } from "../../../ui/Metric";
import { Dashboard } from "./Dashboard";

const files = [
  { id: "1", fileName: "a.txt", fileSize: 2048, status: "active", storageClass: "permanent", feeWei: "1500000000000000000" },
  { id: "2", fileName: "zelk-bundle-3-1700000000.zip", status: "deleted" },
  { id: "3", fileName: "c.bin", status: "transferred", access: "private" },
  { id: "4", fileName: "d", status: "active", chainOnly: true },
  { id: "5", fileName: "e", status: "active", uploadForm: "separate" },
  { id: "6", fileName: "f", status: "active" },
  { id: "7", fileName: "g", status: "active" },
];

const metrics = (host: HTMLElement) => [...host.querySelectorAll(".metric")].map((m) => `${m.querySelector(".kpi-label")?.textContent}=${m.querySelector(".kpi-value")?.textContent}`);

describe("Dashboard", () => {
  it("counts wallets and live files, shows the node's height and miners, and lists the first six files", async () => {
    const opened: string[] = [];
    const view = await render(
      <Dashboard chainStatus={{ height: 1234, active_miners: 3 }} wallets={[{}, {}]} assets={files} locale="en" onOpenUpload={() => {}} onOpenAsset={(a) => opened.push(a.id)} />,
    );
    expect(metrics(view.host)).toEqual(["Wallets=2", "Data=5", "Block height=1234", "Miners=3"]);
    const rows = [...view.host.querySelectorAll<HTMLButtonElement>(".asset-row")];
    expect(rows.map((r) => r.querySelector(".asset-name")?.textContent)).toEqual(["a.txt", "zelk-bundle-3-1700000000.zip", "c.bin", "d", "e", "f"]);
    expect(rows[0]?.textContent).toContain("2.0 KiB");
    expect(rows[0]?.textContent).toContain("1.5 ZELK");
    expect(rows[1]?.querySelector(".form-pill.bundle")?.textContent).toBe("Bundle · 3 files");
    expect(rows[3]?.textContent).toContain("On-chain record");
    expect(rows[4]?.textContent).toContain("Separate");
    await act(async () => rows[2]!.click());
    expect(opened).toEqual(["3"]);
    await view.unmount();
  });

  it("without a status shows a dash for the height and 0 miners, and the empty state without files", async () => {
    const view = await render(<Dashboard chainStatus={null} wallets={[]} assets={[]} locale="zh" onOpenUpload={() => {}} onOpenAsset={() => {}} />);
    expect(metrics(view.host)).toEqual(["钱包=0", "数据=0", "区块高度=—", "矿工=0"]);
    expect(view.host.querySelector(".empty-state h3")?.textContent).toBe("暂无数据");
    await view.unmount();
  });
});

describe("BalanceFigure", () => {
  it.each([
    { value: "12", int: "12", frac: null },
    { value: "0.0001", int: "0", frac: ".0001" },
    { value: "3.5.1", int: "3", frac: ".5.1" },
  ])("$value", async ({ value, int, frac }) => {
    const view = await render(<BalanceFigure value={value} unit="ZELK" />);
    expect(view.host.querySelector(".kpi-int")?.textContent).toBe(int);
    expect(view.host.querySelector(".kpi-frac")?.textContent ?? null).toBe(frac);
    expect(view.host.querySelector(".kpi-unit")?.textContent).toBe("ZELK");
    await view.unmount();
  });
});
