// The data page inside the root's store as a person reaches it: the overview's upload buttons
// open the upload form (not the page with the form closed), the task list's "upload" does too,
// and the unfinished orders' refresh spins while the orders are read, whatever the list holds.
import { act } from "react";
import { accessibleName, allByRole, byRole } from "../../../test/app/queries";
import { harness, settle } from "../../../test/app/rootHarness";
import { PageHead } from "../../app/frame/PageHead";
import { useAppSelector } from "../../app/store/context";
import { t, tf } from "../../texts/translate";
import { DashboardPage } from "../dashboard/DashboardPage";
import { DataPage } from "./DataPage";

const OWNER = "0x1111111111111111111111111111111111111111";
const wallets = [{ id: "w1", name: "Main", address: OWNER, privateKey: "safe:x", createdAt: 1 }];

function Outlet() {
  const page = useAppSelector((s) => s.route.page);
  return (
    <>
      <PageHead />
      {page === "data" ? <DataPage /> : <DashboardPage />}
    </>
  );
}

const uploadForm = (host: HTMLElement) => allByRole(host, "region", t("en", "up_title")).filter((r) => r.classList.contains("upload-layout"));

describe("the way to the upload form", () => {
  it.each([
    ["the page head's", (host: HTMLElement) => byRole(host.querySelector(".page-head")!, "button", t("en", "dash_upload"))],
    ["the overview card's", (host: HTMLElement) => allByRole(host, "button", t("en", "dash_upload")).find((b) => !b.closest(".page-head"))!],
  ] as const)("%s upload button opens the data page with its form open", async (_name, button) => {
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" } });
    const view = await h.mount(<Outlet />);
    await settle();
    expect(h.store.getState().route.page).toBe("dashboard");
    await act(async () => button(view.host).click());
    await settle();
    expect(h.store.getState().route).toEqual({ page: "data", tab: "assets" });
    expect(uploadForm(view.host)).toHaveLength(1);
    await view.unmount();
  });
});

describe("the unfinished orders on the data page", () => {
  it("the refresh spins while the orders are read, with orders already listed", async () => {
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" } });
    h.actions.navigate("data", "assets");
    h.actions.patch({
      unfinishedIntents: [{ intentId: "a".repeat(64), fileName: "half.bin", fileSize: 10, deadlineUnix: 0, lockedFeeWei: 5n, segmentCount: 2, committedSegments: 1, status: "pending" } as never],
      intentsLoading: true,
    });
    const view = await h.mount(<DataPage />);
    await settle();
    const orders = () => [...view.host.querySelectorAll("section")].find((s) => s.textContent?.includes("half.bin"))!;
    const spins = () => byRole(orders(), "button", t("en", "data_unfinished_refresh")).querySelector("svg")?.getAttribute("class") ?? "";
    expect(spins()).toContain("spin");
    await act(async () => h.actions.patch({ intentsLoading: false }));
    expect(spins()).not.toContain("spin");
    await view.unmount();
  });
});

describe("the data page's names", () => {
  const privateFile = (id: string, fileName: string) => ({
    id,
    fileName,
    fileSize: 2048,
    access: "private",
    status: "active",
    intentId: id.repeat(64).slice(0, 64),
    owner: OWNER,
    createdAt: 1_700_000_000_000,
  });
  it.each(["en", "zh"] as const)("tell every button apart, a private file's row in the shares list included (%s)", async (locale) => {
    const assets = [privateFile("a", "notes.md"), privateFile("b", "photo.png")];
    const h = harness({ desktop: { wallets, selectedWalletId: "w1", language: locale, assets: assets as never } });
    h.actions.navigate("data", "assets");
    const view = await h.mount(<DataPage />);
    await settle();
    const names = allByRole(view.host, "button").map(accessibleName);
    expect(names.filter((n) => n.includes("notes.md"))).toHaveLength(2);
    expect(names.filter((n, i) => names.indexOf(n) !== i)).toEqual([]);
    const shareList = byRole(view.host, "region", t(locale, "sh_files"));
    const rows = allByRole(shareList, "button");
    expect(rows.map(accessibleName)).toEqual([tf(locale, "sh_pick_file", { name: "notes.md" }), tf(locale, "sh_pick_file", { name: "photo.png" })]);
    await act(async () => rows[1]!.click());
    expect(h.store.getState().selectedAssetId).toBe("b");
    await view.unmount();
  });
});

describe("the upload form's way to an agent key", () => {
  it('"Create Agent Key" opens the agent keys page at its new-key form', async () => {
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" } });
    h.actions.navigate("data", "assets");
    h.actions.openUpload();
    const view = await h.mount(<DataPage />);
    const create = await vi.waitFor(() => byRole(view.host, "button", t("en", "up_agent_create")), { timeout: 5_000 });
    await act(async () => create.click());
    expect(h.store.getState().route).toEqual({ page: "agentkeys", tab: "new" });
    await view.unmount();
  });
});
