// The stored-file view as a person uses it: files chosen in the list, the detail panel of each
// (a file of another wallet, a text record, a description, a bundle, the replica health, the
// receiving row, the data key), the delete confirmation and the availability sample, in both
// languages where the words matter.
import { allByRole, byRole, clickOn } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import { t, tf, type Locale } from "../../../texts/translate";
import { DataView, type DataAsset, type DataViewProps } from "./DataView";
import { DealActions } from "./deals/DealActions";

const ID_A = "a".repeat(64);
const ID_B = "b".repeat(64);
const KEY = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=";

const asset = (patch: Partial<DataAsset> & { id: string }): DataAsset => ({
  fileName: `${patch.id}.bin`,
  fileSize: 1024,
  status: "active",
  access: "public",
  storageClass: "standard",
  intentId: ID_A,
  duration: 90 * 86_400,
  createdAt: Date.now() - 86_400_000,
  ...patch,
});

function props(patch: Partial<DataViewProps> = {}): DataViewProps & { calls: string[] } {
  const calls: string[] = [];
  const first = asset({ id: "one" });
  return {
    calls,
    locale: "en",
    busy: "",
    query: "",
    onQuery: (q) => calls.push(`query ${q}`),
    assets: [first],
    selectedAsset: first,
    onSelect: (a) => calls.push(`select ${a.id}`),
    unfinishedIntents: [],
    unfinishedLoading: false,
    unfinishedHint: "hint",
    resumeAgentReady: true,
    textPreview: null,
    textRecord: false,
    ownedByMe: true,
    decryptorCount: null,
    health: null,
    repairTasks: [],
    das: null,
    dasBusy: false,
    onRunDAS: () => calls.push("das"),
    receivingOn: true,
    receivingError: "",
    onEnableReceiving: () => calls.push("receiving"),
    onDownload: () => calls.push("download"),
    onRefreshUnfinished: () => calls.push("refresh"),
    onResumeUnfinished: () => calls.push("resume"),
    onResumeNeedsAgent: () => calls.push("needs agent"),
    onTerminateUnfinished: () => calls.push("terminate"),
    onCopyId: async () => void calls.push("copy id"),
    onCopySecret: async (secret) => void calls.push(`copy secret ${secret}`),
    ...patch,
  };
}

const click = (el: HTMLElement) => clickOn(el, 0);
const panel = (host: HTMLElement) => host.querySelector("aside.detail-panel") as HTMLElement;

function dealActions(locale: Locale, ownedByMe: boolean | null) {
  const noop = () => {};
  return (
    <DealActions
      locale={locale}
      busy=""
      permanent={false}
      ownedByMe={ownedByMe}
      hasOrder
      decryptorCount={1}
      renewDuration={90 * 86_400}
      onRenewDuration={noop}
      topUpAmount="0.01"
      onTopUpAmount={noop}
      transferTarget=""
      onTransferTarget={noop}
      onRenew={noop}
      onTopUp={noop}
      onDelete={noop}
      onTransfer={noop}
    />
  );
}

describe("the stored-file view", () => {
  it.each(["en", "zh"] as const)("a file the chain gives to another wallet offers download only and says so (%s)", async (locale) => {
    const p = props({ locale, ownedByMe: false, dealActions: dealActions(locale, false) });
    const view = await render(<DataView {...p} />);
    const aside = panel(view.host);
    expect(aside.textContent).toContain(t(locale, "data_not_owner"));
    expect(byRole(aside, "button", t(locale, "data_download"))).toBeTruthy();
    for (const key of ["data_renew", "data_topup", "data_transfer", "data_delete"]) expect(allByRole(aside, "button", new RegExp(t(locale, key)))).toEqual([]);
    // The owner sees the actions and no such hint.
    await view.rerender(<DataView {...p} ownedByMe={true} dealActions={dealActions(locale, true)} />);
    expect(panel(view.host).textContent).not.toContain(t(locale, "data_not_owner"));
    expect(byRole(panel(view.host), "button", t(locale, "data_delete"))).toBeTruthy();
    await view.unmount();
  });

  it("a text record shows its text and never a download button, even before the text has loaded", async () => {
    const text = asset({ id: "note" });
    const p = props({ assets: [text], selectedAsset: text, textRecord: true });
    const view = await render(<DataView {...p} />);
    expect(allByRole(view.host, "button", "Download")).toEqual([]);
    await view.rerender(<DataView {...p} textPreview={{ kind: "text", text: "# Hello", error: "" }} />);
    expect(byRole(panel(view.host), "heading", "Hello")).toBeTruthy();
    expect(allByRole(view.host, "button", "Download")).toEqual([]);
    await view.unmount();
  });

  it.each([
    ["en", "Description"],
    ["zh", "简介"],
  ] as const)("a file's description is shown under its heading, with the download still there (%s)", async (locale, heading) => {
    const p = props({ locale, textPreview: { kind: "description", text: "Field **notes** of the trip", error: "" } });
    const view = await render(<DataView {...p} />);
    const aside = panel(view.host);
    expect(byRole(aside, "heading", heading)).toBeTruthy();
    expect(aside.querySelector("strong")?.textContent).toBe("notes");
    expect(byRole(aside, "button", t(locale, "data_download"))).toBeTruthy();
    await view.rerender(<DataView {...p} textPreview={{ kind: "description", text: "", error: "gateway unavailable (HTTP 502)" }} />);
    expect(panel(view.host).querySelector(".field-hint.error")?.textContent).toBe("gateway unavailable (HTTP 502)");
    await view.unmount();
  });

  it("the delete confirmation closes when another file is chosen, and nothing is deleted", async () => {
    const one = asset({ id: "one" });
    const two = asset({ id: "two", intentId: ID_B });
    const deleted: string[] = [];
    const deal = (
      <DealActions
        locale="en"
        busy=""
        permanent={false}
        ownedByMe
        hasOrder
        decryptorCount={1}
        renewDuration={90 * 86_400}
        onRenewDuration={() => {}}
        topUpAmount=""
        onTopUpAmount={() => {}}
        transferTarget=""
        onTransferTarget={() => {}}
        onRenew={() => {}}
        onTopUp={() => {}}
        onDelete={() => deleted.push("deleted")}
        onTransfer={() => {}}
      />
    );
    const p = props({ assets: [one, two], selectedAsset: one, dealActions: deal });
    const view = await render(<DataView {...p} />);
    await click(byRole(panel(view.host), "button", "Delete storage"));
    expect(byRole(panel(view.host), "button", "Delete")).toBeTruthy();
    await click(byRole(view.host, "button", /^two\.bin/));
    expect(p.calls).toContain("select two");
    await view.rerender(<DataView {...p} selectedAsset={two} />);
    expect(allByRole(panel(view.host), "button", "Delete")).toEqual([]);
    expect(byRole(panel(view.host), "button", "Delete storage")).toBeTruthy();
    expect(deleted).toEqual([]);
    await view.unmount();
  });

  it("a bundle of 25 files lists the first 20 names and how many more", async () => {
    const names = Array.from({ length: 25 }, (_, i) => `part-${String(i + 1).padStart(2, "0")}.txt`);
    const bundle = asset({ id: "bundle", uploadForm: "bundle", bundleFiles: names });
    const view = await render(<DataView {...props({ assets: [bundle], selectedAsset: bundle })} />);
    const items = [...panel(view.host).querySelectorAll("li")].map((li) => li.textContent);
    expect(items).toEqual(names.slice(0, 20));
    expect(panel(view.host).textContent).toContain(tf("en", "data_bundle_more", { count: 5 }));
    await view.unmount();
  });

  it("shows the data key only when asked, hides it again, and copies it through the secret copy alone", async () => {
    const writeText = vi.fn();
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const secret = asset({ id: "secret", access: "private", dataKeyBase64: KEY });
    const p = props({ assets: [secret], selectedAsset: secret });
    const view = await render(<DataView {...p} />);
    const aside = panel(view.host);
    expect(aside.textContent).not.toContain(KEY);
    await click(byRole(aside, "button", "Show"));
    expect(aside.textContent).toContain(KEY);
    await click(byRole(aside, "button", "Hide"));
    expect(aside.textContent).not.toContain(KEY);
    const copies = allByRole(aside, "button", "Copy");
    await click(copies[copies.length - 1]!);
    expect(p.calls).toContain(`copy secret ${KEY}`);
    expect(writeText).not.toHaveBeenCalled();
    await view.unmount();
  });

  it.each(["en", "zh"] as const)("the replica health block: its readings, the stop reason, the repair tasks and the sample (%s)", async (locale) => {
    const p = props({
      locale,
      health: { status: "finalized", access_reason: "billing_expired", available_shards: 5, total_shards: 6, missing_shards: 1, min_required_shards: 4 },
      repairTasks: [{ task_id: "t1", segment_id: 0, shard_index: 3, status: "open", reason: "miner_offline", reward: "1500000000000000000" }],
    });
    const view = await render(<DataView {...p} />);
    const block = byRole(view.host, "region", t(locale, "data_health_title"));
    expect(block.textContent).toContain("5/6");
    // The chain's status and the sample's source read in the interface's language, not as the chain writes them.
    expect(block.textContent).toContain(t(locale, "data_health_status") + { en: "Stored", zh: "已存储" }[locale]);
    expect(block.textContent).not.toContain("finalized");
    expect(block.textContent).toContain(t(locale, "data_distribution_billing_expired"));
    expect(block.textContent).toContain(tf(locale, "data_repair_tasks", { n: 1 }));
    expect(block.textContent).toContain("seg 0 / shard 3 · open · miner_offline · 1.5 ZELK");
    await click(byRole(block, "button", t(locale, "data_das")));
    expect(p.calls).toContain("das");
    await view.rerender(<DataView {...p} dasBusy />);
    expect((byRole(byRole(view.host, "region", t(locale, "data_health_title")), "button", t(locale, "data_das")) as HTMLButtonElement).disabled).toBe(true);
    await view.rerender(<DataView {...p} das={{ availability_ratio: 5 / 6, available: 5, sampled: 6, available_by_source: { miner: 5 }, unavailable: ["seg 0 / shard 2"] }} />);
    const status = byRole(byRole(view.host, "region", t(locale, "data_health_title")), "status");
    expect(status.textContent).toBe(
      [
        tf(locale, "data_das_ratio", { ratio: 83, available: 5, sampled: 6 }),
        tf(locale, "data_das_by_source", { list: `${{ en: "miners", zh: "矿工" }[locale]}×5` }),
        tf(locale, "data_das_unavailable", { n: 1 }),
      ].join(" · "),
    );
    await view.unmount();
  });

  it("an access reason, a status and a source outside the table are shown as they come; no health and no tasks show no block", async () => {
    const p = props({ health: { status: "active", access_reason: "market_hold", available_shards: 6, total_shards: 6, missing_shards: 0, min_required_shards: 4 } });
    const view = await render(<DataView {...p} das={{ availability_ratio: 1, available: 1, sampled: 1, available_by_source: { gateway: 1 }, unavailable: [] }} />);
    expect(byRole(view.host, "region", "Replica health").textContent).toContain("market_hold");
    expect(byRole(view.host, "region", "Replica health").textContent).toContain("Healthactive");
    expect(byRole(view.host, "region", "Replica health").textContent).toContain("by source gateway×1");
    await view.rerender(<DataView {...p} health={null} />);
    expect(allByRole(view.host, "region", "Replica health")).toEqual([]);
    await view.unmount();
  });

  it.each([
    ["read", true, "", "Receiving enabled", null],
    ["reading", null, "", "Reading…", null],
    ["off", false, "", null, "Enable receiving"],
    ["failed to read", null, "The private key is still locked in the system keyring and cannot sign.", null, "Enable receiving"],
  ] as const)("the panel's receiving row when %s", async (_name, on, error, tag, button) => {
    const p = props({ receivingOn: on, receivingError: error });
    const view = await render(<DataView {...p} />);
    const row = panel(view.host).querySelector(".receive-row") as HTMLElement;
    expect(row.textContent).toContain(t("en", "data_receive_body"));
    if (tag) expect(row.textContent).toContain(tag);
    if (button) {
      await click(byRole(row, "button", button));
      expect(p.calls).toEqual(["receiving"]);
    } else expect(allByRole(row, "button")).toEqual([]);
    if (error) expect(row.textContent).toContain(error);
    await view.unmount();
  });
});
