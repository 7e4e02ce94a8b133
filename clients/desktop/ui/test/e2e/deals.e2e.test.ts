// The storage-deal actions of the data page and the collections tab in headless Chromium against
// fakenet in node mode and three real zelk-miner daemons, with two wallets, driven as a person
// drives them: wallet A renews an expired deal, tops up a permanent one's fund and transfers a
// third to wallet B, which then finds it on its own data page; A terminates an unfinished order
// and deletes a stored file after reading their estimates; a collection is created, two files
// appended and the collection downloaded whole, byte for byte. Every result is read back from
// the chain through the gateway. The deals themselves are stored beforehand by the upload engine
// in the test process (the data page's own uploads have their own test). The test process holds
// both wallets' keys as the native signer does. Screenshots of each step are kept in
// ZELK_E2E_OUT.
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { upload } from "../../src/uploads/uploadRun";
import { bytesOf, nodeUploadOptions } from "../fakenet/nodeUploadOptions";
import { type BrowserNet, browserNetAvailable, openSeededApp, pageShots, startBrowserNet } from "./browserNet";
import { keySigner } from "./keySigner";
import { savedBytes } from "./savedFiles";

const KEY_A = "0x" + "4d".repeat(32);
const KEY_B = "0x" + "4e".repeat(32);
const A = privateKeyAddress(KEY_A);
const B = privateKeyAddress(KEY_B);
const MINER_KEYS = ["0x" + "b1".repeat(32), "0x" + "b2".repeat(32), "0x" + "b3".repeat(32)];
const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-deals");
// A deal stored for this long has expired by the time the page renews it.
const SHORT_SECONDS = 45;

type Json = Record<string, unknown>;
const sha = (b: Uint8Array) => createHash("sha256").update(b).digest("hex");
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface Stored {
  name: string;
  bytes: Uint8Array;
  seconds: number;
  intentId: string;
}

const FILES: Record<string, Omit<Stored, "intentId">> = {
  renew: { name: "renew-me.bin", bytes: bytesOf(90_000, 31), seconds: SHORT_SECONDS },
  forever: { name: "kept-forever.bin", bytes: bytesOf(70_000, 32), seconds: 0 },
  handOver: { name: "hand-over.pdf", bytes: bytesOf(120_000, 33), seconds: 86_400 },
  remove: { name: "delete-me.bin", bytes: bytesOf(80_000, 34), seconds: 86_400 },
  album1: { name: "album-one.jpg", bytes: bytesOf(150_000, 35), seconds: 86_400 },
  album2: { name: "album-two.jpg", bytes: bytesOf(1_300_000, 36), seconds: 86_400 },
};

describe.skipIf(!browserNetAvailable)("storage deals and collections in Chromium against the node", () => {
  let bn: BrowserNet;
  let api: ChainApi;
  const stored: Record<string, Stored> = {};
  let unfinishedId = "";

  const { shot } = pageShots(OUT);

  // Both wallets' keys, each signing for its own address only.
  const signers = [keySigner(KEY_A), keySigner(KEY_B)];
  const signer = (command: string, args: Record<string, unknown>) => signers[String(args.address ?? "").toLowerCase() === B.toLowerCase() ? 1 : 0]!(command, args);

  async function openApp(): Promise<Page> {
    const state = {
      wallets: [
        { id: "wa", name: "Wallet A", address: A, privateKey: "safe:held-by-the-native-signer", createdAt: Date.now() - 86_400_000 },
        { id: "wb", name: "Wallet B", address: B, privateKey: "safe:held-by-the-native-signer", createdAt: Date.now() - 86_400_000 },
      ],
      assets: [],
      chainUrl: bn.net.gateway,
      testnetUrl: bn.net.gateway,
      language: "en",
      appearance: "light",
      selectedWalletId: "wa",
    };
    return openSeededApp(bn, state, signer);
  }

  const nav = (page: Page, name: string) => page.getByRole("navigation").getByRole("button", { name, exact: true }).click();
  const intent = async (id: string): Promise<Json> => (await api.getIntent(id)) as Json;

  async function until<T>(what: string, read: () => Promise<T>, ok: (v: T) => boolean, timeoutMs = 90_000): Promise<T> {
    const end = Date.now() + timeoutMs;
    let last: T | undefined;
    while (Date.now() < end) {
      last = await read().catch(() => undefined as T);
      if (last !== undefined && ok(last)) return last;
      await sleep(300);
    }
    throw new Error(`${what}: still ${JSON.stringify(last)}`);
  }

  // The stored file's row on the data page, and its detail panel once opened.
  async function openFile(page: Page, name: string): Promise<Locator> {
    const row = page.locator("#data-assets .asset-list").getByRole("button", { name: new RegExp(name.replace(/\./g, "\\.")) });
    await row.first().waitFor({ timeout: 60_000 });
    await row.first().click();
    const panel = page.getByRole("complementary", { name });
    await panel.waitFor();
    return panel;
  }

  // The operation dialog: its heading, the text it shows before the person confirms, the
  // confirm button, and its closing message.
  async function confirmDialog(page: Page, heading: string, confirm: string, tag: string): Promise<string> {
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: heading }).waitFor({ timeout: 60_000 });
    const said = (await dialog.textContent()) ?? "";
    await shot(page, `${tag}-confirm`);
    await dialog.getByRole("button", { name: confirm, exact: true }).click();
    await dialog.getByRole("button", { name: "Done" }).waitFor({ timeout: 120_000 });
    await shot(page, `${tag}-done`);
    const done = (await dialog.textContent()) ?? "";
    await dialog.getByRole("button", { name: "Done" }).click();
    return `${said}\n---\n${done}`;
  }

  async function accountTxs(address: string): Promise<Json[]> {
    const answer = (await (await fetch(`${bn.net.gateway}/accounts/${address}/txs?limit=100&offset=0`)).json()) as Json;
    return Array.isArray(answer.transactions) ? (answer.transactions as Json[]) : [];
  }

  beforeAll(async () => {
    bn = await startBrowserNet({
      accounts: { [A]: "1000000000000000000000000", [B]: "1000000000000000000000000" },
      minerKeys: MINER_KEYS,
      pages: ["app.html"],
    });
    api = new ChainApi(bn.net.gateway);
    // Each deal in turn: the owner's transactions follow one another.
    for (const [key, f] of Object.entries(FILES)) {
      const result = await upload(api, { ...nodeUploadOptions(KEY_A, { durationSeconds: f.seconds }), fileName: f.name, data: f.bytes, dataShards: 4, parityShards: 2 });
      stored[key] = { ...f, intentId: result.intentId };
    }
    // An order whose upload stops once its intent stands: unfinished, no shard committed.
    const stop = new AbortController();
    await upload(api, {
      ...nodeUploadOptions(KEY_A, { signal: stop.signal, onProgressDetail: (s) => s.stage === "uploading" && stop.abort() }),
      fileName: "stop-me.bin",
      data: bytesOf(60_000, 37),
      dataShards: 4,
      parityShards: 2,
    }).catch(() => undefined);
    const listed = await until(
      "the unfinished order",
      async () => ((await api.listUserIntents(A)) as { intents?: Json[] }).intents ?? [],
      (list) => list.some((i) => i.file_name === "stop-me.bin"),
    );
    unfinishedId = String(listed.find((i) => i.file_name === "stop-me.bin")?.intent_id ?? "");
  }, 600_000);

  afterAll(async () => {
    await bn?.stop();
  });

  it("renews, tops up and transfers deals to another wallet, which sees the file", async () => {
    const page = await openApp();
    await nav(page, "Data");

    // Top-up of the permanent deal: the amount in ZELK and in wei, then the dialog's rows.
    const forever = await openFile(page, stored.forever!.name);
    const amount = forever.getByRole("spinbutton", { name: "Amount (ZELK)" });
    await amount.fill("0.25");
    await forever.getByText("= 250000000000000000 wei").waitFor();
    await shot(page, "topup-form");
    await forever.getByRole("button", { name: "Top up permanent fund" }).click();
    const topped = await confirmDialog(page, "Top up permanent fund", "Confirm and send", "topup");
    expect(topped).toContain("0.25 ZELK");
    expect(topped).toContain("Permanent fund topped up");
    const fundTx = await until(
      "the top-up on the chain",
      () => accountTxs(A),
      (txs) => txs.some((t) => t.type === "permanent_fund_topup" && Number(t.code ?? 0) === 0),
    );
    expect(fundTx.find((t) => t.type === "permanent_fund_topup")?.memo).toBe("zelk-permanent-fund");

    // Transfer to wallet B.
    const handOver = await openFile(page, stored.handOver!.name);
    await handOver.getByRole("textbox", { name: "Recipient address (0x…)" }).fill(B);
    await shot(page, "transfer-form");
    await handOver.getByRole("button", { name: "Transfer ownership" }).click();
    const moved = await confirmDialog(page, "Transfer ownership", "Transfer", "transfer");
    expect(moved).toContain(stored.handOver!.name);
    expect(moved).toContain("Ownership transferred");
    const after = await intent(stored.handOver!.intentId);
    expect(String(after.user_evm ?? after.user).toLowerCase()).toBe(B.toLowerCase());

    // Renewal of the deal whose term ran out.
    await until(
      "the short deal's expiry",
      () => intent(stored.renew!.intentId),
      (v) => v.storage_status === "expired",
      120_000,
    );
    await page.getByRole("navigation").getByRole("button", { name: "Data", exact: true }).click();
    const renew = await openFile(page, stored.renew!.name);
    await renew.getByRole("combobox", { name: "Duration" }).selectOption({ label: "90 days" });
    await renew.getByRole("button", { name: "Renew" }).click();
    const renewed = await confirmDialog(page, "Renew", "Confirm and send", "renew");
    expect(renewed).toContain("90 days");
    expect(renewed).toMatch(/Storage fee\s*≈ [0-9.]+ ZELK/);
    expect(renewed).toContain("Renewed");
    const view = await intent(stored.renew!.intentId);
    expect(view.storage_status).toBe("active");
    expect(Number(view.expires_at_unix)).toBeGreaterThan(Date.now() / 1000 + 80 * 86_400);

    // Wallet B finds the transferred file on its data page.
    await page.getByRole("button", { name: /^Switch wallet|^切换钱包/ }).click();
    await page.getByRole("menuitemradio", { name: /Wallet B/ }).click();
    await nav(page, "Data");
    const received = await openFile(page, stored.handOver!.name);
    await expect(received.textContent()).resolves.toContain(stored.handOver!.intentId);
    await shot(page, "wallet-b-data");
    expect(bn.pageErrors).toEqual([]);
    await page.close();
  }, 900_000);

  it("terminates an unfinished order and deletes a stored file after their estimates", async () => {
    const page = await openApp();
    await nav(page, "Data");

    // The unfinished order: nothing committed, so the whole deposit comes back.
    const order = page.locator(".list-row", { hasText: "stop-me.bin" });
    await order.waitFor({ timeout: 60_000 });
    await order.getByRole("button", { name: "Terminate" }).click();
    const ended = await confirmDialog(page, "Terminate unfinished upload", "Delete", "terminate");
    expect(ended).toMatch(/No shard ever landed on a miner/);
    expect(ended).toMatch(/Estimated refund\s*\+ [0-9.]+ ZELK/);
    expect(ended).toContain("Deletion submitted");
    const stopped = await until(
      "the terminated order",
      () => intent(unfinishedId),
      (v) => v.status === "terminated",
    );
    expect(["terminating", "deleted"]).toContain(stopped.storage_status);

    // The stored file: the early-termination fee and the refund of the unreleased miner fee.
    const remove = await openFile(page, stored.remove!.name);
    await remove.getByRole("button", { name: "Delete storage" }).click();
    await remove.getByRole("group", { name: "Delete storage" }).getByRole("button", { name: "Delete" }).click();
    const deleted = await confirmDialog(page, "Delete storage", "Delete", "delete");
    expect(deleted).toMatch(/early-termination fee of [0-9.]+ ZELK/);
    expect(deleted).toMatch(/Early-termination fee\s*[0-9.]+ ZELK/);
    expect(deleted).toContain("Deletion submitted");
    const gone = await until(
      "the deleted deal",
      () => intent(stored.remove!.intentId),
      (v) => v.status === "terminated",
    );
    expect(["terminating", "deleted"]).toContain(gone.storage_status);
    // Its bytes are gone from the gateway as well.
    const answer = await fetch(`${bn.net.gateway}/download/${stored.remove!.intentId}`);
    expect(answer.status).toBe(410);
    expect(bn.pageErrors).toEqual([]);
    await page.close();
  }, 900_000);

  it("creates a collection, appends two files and downloads it whole", async () => {
    const page = await openApp();
    await nav(page, "Collections");
    const view = page.locator("#collections-view");
    await view.getByText("No collections yet").waitFor({ timeout: 60_000 });
    await shot(page, "collections-empty");
    await view.getByRole("textbox", { name: "Collection name" }).fill("Field album");
    await view.getByRole("textbox", { name: "Description" }).fill("Photos of the survey");
    await view.getByRole("button", { name: "Create collection" }).click();
    const created = await confirmDialog(page, "New collection", "Confirm and send", "collection-create");
    expect(created).toContain("Field album");
    expect(created).toContain("Collection created");
    const row = view.getByRole("button", { name: /Field album/ });
    await row.waitFor({ timeout: 60_000 });
    await row.click();

    for (const file of [stored.album1!, stored.album2!]) {
      await view.getByRole("combobox", { name: "Choose a stored file" }).selectOption({ label: file.name });
      await view.getByRole("textbox", { name: "Kind" }).fill("photo");
      await view.getByRole("button", { name: "Add to collection" }).click();
      const appended = await confirmDialog(page, "Add a file to the collection", "Confirm and send", `append-${file.name}`);
      expect(appended).toContain(file.name);
      // The file's row names its storage order by the id's two ends, the whole id in its title.
      await view.locator(".asset-row", { has: page.locator(`[title="${file.intentId}" i]`) }).waitFor({ timeout: 60_000 });
    }
    const collections = ((await api.listUserCollections(A)) as { collections?: Json[] }).collections ?? [];
    const album = collections.find((c) => c.name === "Field album");
    expect(album).toBeDefined();
    const files = ((await api.collectionFiles(String(album!.collection_id))) as { files?: Json[] }).files ?? [];
    expect(files.map((f) => f.intent_id).sort()).toEqual([stored.album1!.intentId, stored.album2!.intentId].sort());
    // The opened collection's panel holds its files, the append form and the records whole: it
    // scrolls nothing inside, and its last record is in sight once the page is scrolled to it.
    const panel = page.getByRole("complementary", { name: "Field album" });
    await panel.getByRole("heading", { name: "Records · 2" }).waitFor({ timeout: 60_000 });
    const inner = await panel.evaluate((el) => ({ scroll: el.scrollHeight, client: el.clientHeight }));
    expect(inner.scroll).toBeLessThanOrEqual(inner.client + 1);
    const lastRecord = panel.getByRole("listitem").last();
    await lastRecord.scrollIntoViewIfNeeded();
    const [box, record] = [await panel.boundingBox(), await lastRecord.boundingBox()];
    expect(record!.y + record!.height).toBeLessThanOrEqual(box!.y + box!.height);
    // The records stand apart from the key field of the form above them.
    const [key, records] = [await panel.getByRole("textbox", { name: "Key" }).boundingBox(), await panel.locator(".collection-records").boundingBox()];
    expect(records!.y - (key!.y + key!.height)).toBeGreaterThanOrEqual(8);
    const ids = await lastRecord.evaluate((el) => [...el.querySelectorAll<HTMLElement>(".mono")].map((id) => [id.title, id.textContent]));
    expect(ids.map(([whole, shown]) => `${whole!.slice(0, 10)}…${whole!.slice(-8)}` === shown && /^[0-9a-f]{64}$/.test(whole!))).toEqual([true, true]);
    // Each id is on a line of its own, whole within the panel: none wraps or runs past its box.
    const fits = await lastRecord.evaluate((el) =>
      [...el.querySelectorAll<HTMLElement>(".mono")].map((id) => id.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(id).fontSize) && id.scrollWidth <= id.clientWidth),
    );
    expect(fits).toEqual([true, true]);
    await shot(page, "collection-files");

    await view.getByRole("button", { name: "Download all" }).click();
    await page.getByText(/Collection download finished: 2 succeeded, 0 failed/).waitFor({ timeout: 180_000 });
    await shot(page, "collection-downloaded");
    for (const file of [stored.album1!, stored.album2!]) {
      expect(sha(await savedBytes(page, `downloads/${file.name}`)), file.name).toBe(sha(file.bytes));
    }

    // The same page and the data page's deal actions in Chinese.
    await nav(page, "Settings");
    await page
      .locator(".nav-sublist")
      .getByRole("button", { name: /^(General|通用)$/ })
      .click();
    await page.getByRole("combobox", { name: "Language" }).selectOption({ label: "中文" });
    await nav(page, "集合");
    await view.getByRole("button", { name: /Field album/ }).click();
    await view.getByRole("button", { name: "全部下载" }).waitFor();
    await shot(page, "collection-zh");
    await nav(page, "数据");
    const zh = await openFile(page, stored.album1!.name);
    await zh.getByRole("button", { name: "续费" }).waitFor();
    await zh.getByRole("button", { name: "删除存储" }).click();
    await zh.getByRole("group", { name: "删除存储" }).getByRole("button", { name: "保留" }).click();
    await shot(page, "data-deals-zh");
    expect(bn.pageErrors).toEqual([]);
    await page.close();
  }, 900_000);
});
