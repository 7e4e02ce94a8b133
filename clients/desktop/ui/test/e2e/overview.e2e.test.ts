// The frame, the overview and the notifications page in headless Chromium, as a person uses
// them: fakenet in node mode is the gateway and the chain, three real zelk-miner daemons hold
// the shards of a file the wallet stored, and the whole interface runs on the fake shell. The
// overview shows the node's height and the wallet's stored files (the one on the chain and the
// one this device keeps); notifications are recorded, listed, opened and cleared; the notice
// clears itself after 5 s on a clock the test drives. Screenshots of both pages in light and
// dark, English and Chinese, are kept in ZELK_E2E_OUT.
import { readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { upload } from "../../src/uploads/uploadRun";
import { bytesOf, nodeUploadOptions } from "../fakenet/nodeUploadOptions";
import { portForAChild } from "../../src/testing/freePort";
import { bareButtons, type BrowserNet, browserNetAvailable, pageShots, splashGone, startBrowserNet } from "./browserNet";

const OWNER_KEY = "0x" + "4e".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const MINER_KEYS = ["0x" + "91".repeat(32), "0x" + "92".repeat(32), "0x" + "93".repeat(32)];
const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-overview");
const OTHER = "0x52908400098527886E0F7030069857D2E4169EE7";
const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

// The state document as an earlier session left it: one wallet on this network's gateway and one
// file this device uploaded.
function storedState(gateway: string, language: "en" | "zh") {
  return {
    wallets: [{ id: "w1", name: "Main Wallet", address: OWNER, privateKey: "", createdAt: Date.now() - 86_400_000 }],
    assets: [
      {
        id: "asset_local-1",
        fileName: "holiday-photos.zip",
        fileSize: 3 * 1_048_576 + 4096,
        status: "active",
        access: "private",
        cidMode: "unique",
        storageClass: "permanent",
        createdAt: Date.now() - 3_600_000,
        feeWei: "2500000000000000000",
        uploadForm: "bundle",
        bundleFiles: ["a.jpg", "b.jpg", "c.jpg"],
        owner: OWNER,
      },
    ],
    chainUrl: gateway,
    testnetUrl: gateway,
    language,
    appearance: "light",
    selectedWalletId: "w1",
  };
}

describe.skipIf(!browserNetAvailable)("the overview and notifications in Chromium against the node", () => {
  let bn: BrowserNet;
  let api: ChainApi;
  let stored: { intentId: string; name: string };

  async function openApp(language: "en" | "zh", extra: Record<string, string> = {}, patch: Record<string, unknown> = {}): Promise<Page> {
    const page = await bn.open("app.html", "bridge=fake", async (p) => {
      await p.setViewportSize({ width: 1440, height: 960 });
      await p.addInitScript(
        ({ state, extra }) => {
          if (sessionStorage.getItem("seeded")) return;
          sessionStorage.setItem("seeded", "1");
          localStorage.setItem("zelk_desktop_state_v1", JSON.stringify(state));
          for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
        },
        { state: { ...storedState(bn.net.gateway, language), ...patch }, extra },
      );
    });
    // The splash goes after its time.
    await splashGone(page);
    return page;
  }

  const { shot } = pageShots(OUT);

  beforeAll(async () => {
    bn = await startBrowserNet({ accounts: { [OWNER]: "1000000000000000000000000" }, minerKeys: MINER_KEYS, pages: ["app.html"] });
    api = new ChainApi(bn.net.gateway);
    const result = await upload(api, { ...nodeUploadOptions(OWNER_KEY), fileName: "ledger-2031.csv", data: bytesOf(300_000, 7), dataShards: 4, parityShards: 2 });
    const listed = (await api.listUserIntents(OWNER)) as { intents: { intent_id: string; file_name?: string }[] };
    const entry = listed.intents.find((i) => i.intent_id === result.intentId);
    expect(entry).toBeDefined();
    stored = { intentId: result.intentId, name: entry?.file_name || result.intentId };
  }, 600_000);

  afterAll(async () => {
    await bn?.stop();
  });

  it("the overview shows the wallet's stored files: the one on the chain and the one this device keeps", async () => {
    const page = await openApp("en");
    const recent = page.getByRole("heading", { name: "Recent data" }).locator("xpath=ancestor::section[1]");
    await recent.getByRole("button", { name: new RegExp(stored.name) }).waitFor({ timeout: 30_000 });
    await expect(recent.getByRole("button", { name: new RegExp(stored.name) }).textContent()).resolves.toContain("On-chain record");
    await expect(recent.getByRole("button", { name: /holiday-photos\.zip/ }).textContent()).resolves.toContain("Bundle · 3 files");
    await expect(page.locator(".metric", { hasText: "Wallets" }).locator(".kpi-value").textContent()).resolves.toBe("1");
    await expect(page.locator(".metric", { hasText: /^Data/ }).locator(".kpi-value").textContent()).resolves.toBe("2");
    // The node answers its status: the node dot in the sidebar's foot is online.
    await page.locator(".sidebar-footer .node-dot.online").waitFor({ timeout: 30_000 });
    await shot(page, "overview-en-light");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ appearance: "dark" }));
    await expect(page.evaluate(() => document.documentElement.getAttribute("data-appearance"))).resolves.toBe("dark");
    await shot(page, "overview-en-dark");
    // Opening a stored file goes to the data page.
    await recent.getByRole("button", { name: /holiday-photos\.zip/ }).click();
    await expect(page.locator(".page-title").textContent()).resolves.toBe("Data");
    await page.close();

    const zh = await openApp("zh");
    await zh.getByRole("button", { name: /holiday-photos\.zip/ }).waitFor();
    await zh.getByRole("button", { name: new RegExp(stored.name) }).waitFor({ timeout: 30_000 });
    await expect(zh.evaluate(() => document.documentElement.lang)).resolves.toBe("zh-CN");
    await shot(zh, "overview-zh-light");
    await zh.evaluate(() => window.__app.actions.mergeDesktop({ appearance: "dark" }));
    await shot(zh, "overview-zh-dark");
    await zh.close();
    expect(bn.pageErrors).toEqual([]);
  });

  // The alert that the chain node cannot be reached stands apart from the page under it, as the
  // download bar does: on a page whose first card has no margin of its own (the security tab),
  // the card touched it.
  it("keeps the unreachable node's alert apart from the page under it", async () => {
    const dead = `http://127.0.0.1:${await portForAChild()}`;
    const page = await openApp("en", {}, { chainUrl: dead, testnetUrl: dead });
    const alert = page.getByRole("alert", { name: "The chain node cannot be reached." });
    await alert.waitFor({ timeout: 30_000 });
    await page.getByRole("navigation").getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "Security", exact: true }).click();
    const card = page.locator(".security-card");
    await card.waitFor();
    const [above, below] = [(await alert.boundingBox())!, (await card.boundingBox())!];
    expect(Math.round(below.y - (above.y + above.height))).toBeGreaterThanOrEqual(12);
    await page.close();
  });

  // A note under the mining status card's figures is set apart from them: read right under the
  // last figure, it would seem to be part of that value.
  it("sets the mining status card's note apart from its last figure", async () => {
    const page = await openApp("en");
    await page.getByRole("navigation").getByRole("button", { name: "Mining", exact: true }).click();
    const note = page.getByText(/^No chain RPC: the miner takes no repair tasks/);
    await note.waitFor();
    const gap = await note.evaluate((p) => Math.round(p.getBoundingClientRect().top - p.previousElementSibling!.getBoundingClientRect().bottom));
    expect(gap).toBeGreaterThanOrEqual(10);
    await page.close();
  });

  // Every page as the node answers it: in English no Chinese character outside the person's own
  // data, in Chinese no English text that the tables translate; a language's own name in the
  // language list is its name in that language.
  it("speaks one language on every page, in English and in Chinese", async () => {
    const tables = {
      en: JSON.parse(readFileSync(join(UI_DIR, "src/texts/en.json"), "utf8")) as Record<string, string>,
      zh: JSON.parse(readFileSync(join(UI_DIR, "src/texts/zh.json"), "utf8")) as Record<string, string>,
    };
    // The English texts the Chinese table says otherwise (long enough to be words, not codes).
    const translated = new Set(
      Object.entries(tables.en)
        .filter(([key, text]) => text !== tables.zh[key] && /[A-Za-z]{4}/.test(text) && !/[{}]/.test(text))
        .map(([, text]) => text.trim()),
    );
    const pages: Record<"en" | "zh", string[]> = {
      en: ["Overview", "Wallet", "Address book", "Data", "Collections", "Network", "Delegation", "Mining", "Mining config", "Settings"],
      zh: ["概览", "钱包", "地址簿", "数据", "集合", "网络", "委托", "挖矿", "挖矿配置", "设置"],
    };
    const visit = async (page: Page, name: string) => {
      await page.getByRole("navigation").getByRole("button", { name, exact: true }).click();
      await page.waitForTimeout(1_500);
      // The visible texts of the page, each element's own text apart.
      return page.evaluate(() => {
        const out: string[] = [];
        const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walk.nextNode(); node; node = walk.nextNode()) {
          const el = node.parentElement;
          if (!el || el.closest("script,style,option") || (el as HTMLElement).offsetParent === null) continue;
          const text = (node.textContent ?? "").trim();
          if (text !== "") out.push(text);
        }
        for (const el of document.querySelectorAll<HTMLElement>("[placeholder],[title],[aria-label]")) {
          for (const attr of ["placeholder", "title", "aria-label"]) {
            const text = el.getAttribute(attr)?.trim();
            if (text) out.push(text);
          }
        }
        return out;
      });
    };
    const own = new Set(["holiday-photos.zip", stored.name, "Main Wallet", "中文", "English"]);
    const en = await openApp("en");
    for (const name of pages.en) {
      const chinese = (await visit(en, name)).filter((text) => !own.has(text) && /\p{Script=Han}/u.test(text));
      expect(chinese, name).toEqual([]);
      await shot(en, `language-en-${name.toLowerCase().replace(/ /g, "-")}`);
    }
    await en.close();
    const zh = await openApp("zh");
    for (const [i, name] of pages.zh.entries()) {
      const english = (await visit(zh, name)).filter((text) => !own.has(text) && translated.has(text));
      expect(english, pages.en[i]).toEqual([]);
      await shot(zh, `language-zh-${pages.en[i]!.toLowerCase().replace(/ /g, "-")}`);
    }
    await zh.close();
    expect(bn.pageErrors).toEqual([]);
  }, 300_000);

  it("the overview shows the node's height and its miners", async (ctx) => {
    const status = (await api.getStatus()) as { height?: number | string; active_miners?: number | string };
    // The node's /status names its height and active miners where the gateway does; until then
    // there is nothing to compare with.
    if (status.height === undefined) ctx.skip();
    const page = await openApp("en");
    const heightTile = page.locator(".metric", { hasText: "Block height" });
    await heightTile.locator(".kpi-value").filter({ hasText: /^\d+$/ }).waitFor({ timeout: 30_000 });
    const shown = Number(await heightTile.locator(".kpi-value").textContent());
    const later = (await api.getStatus()) as { height: number | string };
    expect(shown).toBeGreaterThan(0);
    expect(shown).toBeLessThanOrEqual(Number(later.height));
    await expect(page.locator(".metric", { hasText: "Miners" }).locator(".kpi-value").textContent()).resolves.toBe(String(status.active_miners ?? 0));
    await page.close();
  });

  it("notifications are recorded, listed, opened and cleared", async () => {
    const page = await openApp("en");
    await page.evaluate(
      ({ intentId }) => {
        const now = Date.now();
        window.__app.actions.recordNotification({
          id: `upload:${intentId}`,
          category: "data",
          kind: "upload",
          title: "Upload complete",
          body: "ledger-2031.csv is stored on the network",
          timestamp: now - 60_000,
          route: `data/file/${intentId}`,
          read: false,
        });
        window.__app.actions.recordNotification({
          id: "tx:out-1",
          category: "trade",
          kind: "transfer_out",
          title: "Sent 12.5 ZELK",
          body: "To 0x5290...9EE7",
          timestamp: now - 30_000,
          route: "",
          read: false,
        });
      },
      { intentId: stored.intentId },
    );
    // Kept on this device.
    await expect(page.evaluate(() => JSON.parse(localStorage.getItem("zelk_desktop_notifications_v1") ?? "[]").length)).resolves.toBe(2);
    await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
    const bell = page.getByRole("button", { name: "Notifications" });
    await expect(bell.locator(".nav-badge").count()).resolves.toBe(1);
    await bell.click();
    await expect(page.locator(".page-title").textContent()).resolves.toBe("Notifications");
    await expect(page.locator(".sidebar .nav-item.current").textContent()).resolves.toBe("Settings");
    const rows = page.locator(".notifications-page").getByRole("listitem");
    // The page's code comes the first time it is shown.
    await expect.poll(() => rows.count()).toBe(2);
    await expect(rows.nth(0).textContent()).resolves.toContain("Sent 12.5 ZELK");
    await shot(page, "notifications-en-light");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ appearance: "dark" }));
    await shot(page, "notifications-en-dark");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ appearance: "light" }));
    await page.getByRole("tab", { name: "Data" }).click();
    await expect(rows.count()).resolves.toBe(1);
    await page.getByRole("tab", { name: "All" }).click();
    await page.evaluate(() => window.__app.actions.mergeDesktop({ language: "zh" }));
    await expect(page.locator(".page-title").textContent()).resolves.toBe("消息通知");
    await shot(page, "notifications-zh-light");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ appearance: "dark" }));
    await shot(page, "notifications-zh-dark");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ language: "en", appearance: "light" }));
    // The transfer without a route cannot be opened; the upload opens the data page at its file.
    await expect(rows.nth(0).getByRole("button").count()).resolves.toBe(0);
    await rows.nth(1).getByRole("button").click();
    await expect(page.locator(".page-title").textContent()).resolves.toBe("Data");
    // The data page takes the focus over: it selects the file the notification names.
    await page.waitForFunction(() => window.__app.store.getState().focusIntentId === "", undefined, { timeout: 30_000 });
    const selected = await page.evaluate(() => {
      const s = window.__app.store.getState();
      const all = [...s.desktop.assets, ...s.chainAssets];
      return String(all.find((a) => a.id === s.selectedAssetId)?.intentId ?? "");
    });
    expect(selected.toLowerCase()).toBe(stored.intentId.toLowerCase());
    // Back on the list: clear it through the confirmation.
    await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Notifications" }).click();
    await page.getByRole("button", { name: "Clear all" }).click();
    const dialog = page.getByRole("dialog");
    await expect(dialog.textContent()).resolves.toContain("Clear all notifications?");
    await shot(page, "notifications-clear-confirm");
    await dialog.getByRole("button", { name: "Clear" }).click();
    await expect(page.getByText("No notifications").count()).resolves.toBe(1);
    await expect(page.getByRole("button", { name: "Clear all" }).isDisabled()).resolves.toBe(true);
    await expect(page.evaluate(() => localStorage.getItem("zelk_desktop_notifications_v1"))).resolves.toBe("[]");
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  });

  it("the download bar follows a download, the mining badge the miner, and the hosted dialogs ask, refuse and confirm", async () => {
    const SEED = "5eed".repeat(8);
    const THIRD = "0x2C7536E3605D9C16a7a3D7b1898e529396a65c23";
    const wallets = [
      { id: "w1", name: "Main Wallet", address: OWNER, privateKey: "", seedId: SEED, createdAt: Date.now() - 86_400_000 },
      { id: "w2", name: "Main Wallet #2", address: OTHER, privateKey: "", seedId: SEED, hdIndex: 1, createdAt: Date.now() - 86_000_000 },
      { id: "w3", name: "Imported Wallet", address: THIRD, privateKey: "", createdAt: Date.now() - 3_600_000 },
    ];
    const page = await openApp(
      "en",
      {},
      { wallets, mining: { minerBin: "/opt/miners/zelk-miner-dev", capacity: 0, stake: "", dataDir: "", addr: "", endpoint: "", p2pListen: "", p2pPeers: "", chainRpc: "" } },
    );
    const calls = (command: string) => page.evaluate((c) => (window.__shell?.calls ?? []).filter((x) => x.command === c).map((x) => x.args), command);
    const dialog = page.getByRole("dialog");
    const notice = page.getByRole("status").locator(".notice-text");

    // The miner runs: the mining item carries the running badge; it exits by itself: the notice
    // says why and the badge goes.
    const nav = page.getByRole("navigation");
    // The shell's status read answers what its last event said, as the native side does (the
    // mining monitor reads it again on its own schedule).
    await page.evaluate(() => {
      const running = { running: true, startedAt: Math.floor(Date.now() / 1000), logs: ["starting mining node"] };
      window.__shell?.handle("mining_status", () => running);
      window.__shell?.emit("mining-status", running);
    });
    // (This wallet has no miner record on the chain, so once the monitor has read it the badge
    // turns from "Mining" to the attention title, which also begins with "Mining".)
    await nav.getByRole("img", { name: /^Mining/ }).waitFor();
    await expect(
      nav
        .getByRole("button", { name: /Mining/ })
        .first()
        .textContent(),
    ).resolves.toBe("Mining");

    // A download of the stored file runs natively: the start-up read (again on focus) puts it in
    // the bar, with its figures and units.
    const endpoints = bn.net.miners.map((m) => m.url);
    const record = (over: Record<string, unknown>) => ({
      intentId: stored.intentId,
      fileName: stored.name,
      totalBytes: 300_000,
      bytesDone: 75_000,
      percent: 25,
      bytesPerSecond: 50_000,
      etaSeconds: 5,
      status: "running",
      source: "shards",
      sources: ["shards", "retrieval"],
      endpoints,
      startedAt: Date.now() - 2_000,
      path: "",
      error: "",
      ...over,
    });
    await page.evaluate((r) => {
      window.__shell?.handle("downloads_active", () => [r]);
      window.__shell?.handle("downloads_pause", () => true);
      window.__shell?.handle("downloads_cancel", () => true);
      window.dispatchEvent(new Event("focus"));
    }, record({}));
    const bar = page.getByRole("region", { name: stored.name });
    await bar.waitFor();
    await expect(bar.textContent()).resolves.toContain("73.2 KiB / 293 KiB · 25% · 48.8 KiB/s · Time left 5s · Direct + gateway relay");
    await expect(bar.getByRole("progressbar").getAttribute("aria-valuenow")).resolves.toBe("25");
    await shot(page, "frame-bar-badge-en-light");

    // Its connection facts: the miners it reached, the gateway, and a round trip to a miner.
    await bar.getByRole("button", { name: "Connection details" }).click();
    await page.getByRole("dialog", { name: "Connection details" }).waitFor();
    const minerHost = new URL(endpoints[0]!).host;
    await expect(dialog.textContent()).resolves.toContain(`${minerHost} and ${endpoints.length - 1} more`);
    await dialog.getByText(/\d+ ms · gateway probe/).waitFor({ timeout: 10_000 });
    await shot(page, "connection-en-light");
    await dialog.getByRole("button", { name: "OK" }).click();
    await dialog.waitFor({ state: "detached" });

    // Pause goes to the native side; its paused record offers Resume, which starts the ranged
    // download again from the list's entry at the gateway; the finished download is announced.
    await bar.getByRole("button", { name: "Pause" }).click();
    await expect(calls("downloads_pause")).resolves.toEqual([{ intent_id: stored.intentId }]);
    await page.evaluate(
      ({ paused, entry, done }) => {
        window.__shell?.handle("downloads_list", () => [entry]);
        window.__shell?.handle("downloads_start", () => done);
        window.__shell?.emit("downloads:progress", paused);
      },
      {
        paused: record({ status: "paused", source: "retrieval", sources: ["retrieval"] }),
        // The entry as the native list builds it from the same session: what the bar counted is
        // what the list says is kept.
        entry: { intentId: stored.intentId, kind: "range", fileName: stored.name, fileSize: 300_000, fileRoot: "", gatewayUrl: "", bytesDone: 75_000, percent: 25 },
        done: record({ status: "completed", bytesDone: 300_000, percent: 100, path: `/home/me/Downloads/${stored.name}` }),
      },
    );
    await expect(notice.textContent()).resolves.toBe("Download paused");
    await bar.getByRole("button", { name: "Resume" }).waitFor();
    await expect(bar.getByRole("button", { name: "Pause" }).count()).resolves.toBe(0);
    await bar.getByRole("button", { name: "Resume" }).click();
    await bar.waitFor({ state: "detached" });
    const started = (await calls("downloads_start")) as { options: Record<string, unknown> }[];
    expect(started).toHaveLength(1);
    expect(started[0]?.options).toMatchObject({ intentId: stored.intentId, gatewayUrl: bn.net.gateway.replace(/\/+$/, ""), fileName: stored.name, fileSize: 300_000 });
    await page.evaluate((done) => window.__shell?.emit("downloads:progress", done), record({ status: "completed", bytesDone: 300_000, percent: 100, path: `/home/me/Downloads/${stored.name}` }));
    // The place stays in a notice of its own until the person dismisses it.
    const kept = page.getByRole("status", { name: "Download complete" });
    await expect(kept.locator(".notice-text").textContent()).resolves.toBe(`Downloaded to /home/me/Downloads/${stored.name}`);
    await kept.getByRole("button", { name: "Dismiss" }).click();
    await kept.waitFor({ state: "detached", timeout: 5_000 });
    await expect(page.evaluate(() => window.__app.store.getState().notifications.map((n) => n.title))).resolves.toContain("Download complete");

    // A failed download shows its reason under the track; cancelling it clears the bar.
    await page.evaluate(
      (failed) => window.__shell?.emit("downloads:progress", failed),
      record({ status: "error", error: "gateway answered 502 Bad Gateway", source: "retrieval", sources: ["retrieval"] }),
    );
    await expect(bar.getByRole("alert").textContent()).resolves.toBe("gateway answered 502 Bad Gateway");
    // The unfinished list and the bar give the one download the same figures.
    await expect(bar.textContent()).resolves.toContain("73.2 KiB / 293 KiB · 25%");
    await expect(page.getByRole("region", { name: "Unfinished downloads" }).getByRole("listitem").textContent()).resolves.toContain("73.2 KiB / 293 KiB · 25%");
    // The unfinished row's buttons stand at its right end, as every list row's do.
    const rowEnds = await page
      .getByRole("region", { name: "Unfinished downloads" })
      .getByRole("listitem")
      .evaluate((row) => ({ row: Math.round(row.getBoundingClientRect().right), buttons: Math.round([...row.querySelectorAll(".task-actions button")].at(-1)!.getBoundingClientRect().right) }));
    expect(rowEnds.row - rowEnds.buttons, JSON.stringify(rowEnds)).toBeLessThan(40);
    // Every button shown is drawn by the interface's own styles, the list's connection facts' too.
    await expect(bareButtons(page)).resolves.toEqual([]);
    await shot(page, "frame-bar-error-en-light");
    await bar.getByRole("button", { name: "Cancel download" }).click();
    await bar.waitFor({ state: "detached" });
    await expect(calls("downloads_cancel")).resolves.toEqual([{ intent_id: stored.intentId }]);
    await expect(notice.textContent()).resolves.toBe("Download cancelled");

    // The miner exits by itself.
    await page.evaluate(() => {
      const ended = { running: false, lastStopByUser: false, logs: ["starting mining node", "chain rpc unreachable: connection refused", "mining node stopped"] };
      window.__shell?.handle("mining_status", () => ended);
      window.__shell?.emit("mining-status", ended);
    });
    await expect(notice.textContent()).resolves.toBe("Miner process exited: chain rpc unreachable: connection refused");
    // The running badge goes (an alert the monitor raised while it ran may still ask for
    // attention until its next read).
    await expect.poll(() => nav.getByRole("img", { name: "Mining", exact: true }).count(), { timeout: 20_000 }).toBe(0);

    // Deleting a seed's family asks with the first name and the count; cancelling keeps it.
    await page.evaluate(() => window.__app.actions.proposeWalletDeletion("w2", true));
    const family = page.getByRole("dialog", { name: "Delete this mnemonic wallet?" });
    await expect(family.textContent()).resolves.toMatch(/NameMain Wallet.*Addresses2/);
    await shot(page, "delete-family-en-light");
    await family.getByRole("button", { name: "Cancel" }).click();
    await family.waitFor({ state: "detached" });
    // One wallet: its name and address; confirming removes it and locks its key in the signer.
    await page.evaluate(() => window.__app.actions.proposeWalletDeletion("w3", false));
    const one = page.getByRole("dialog", { name: "Delete this wallet?" });
    await expect(one.textContent()).resolves.toContain(THIRD);
    await one.getByRole("button", { name: "Delete wallet" }).click();
    await expect(notice.textContent()).resolves.toBe("Wallet deleted");
    await expect(page.evaluate(() => window.__app.store.getState().desktop.wallets.map((w) => w.id))).resolves.toEqual(["w1", "w2"]);
    await expect(calls("signer_lock")).resolves.toEqual([{ address: THIRD }]);

    // The capacity change shows both capacities with units; without a miner wallet key it says so.
    await page.evaluate(() => {
      window.__app.actions.patch({ minerRecord: { miner_address: "0x0", capacity_bytes: 1_000_000_000_000 } });
      window.__app.actions.askCapacityChange(2_500_000_000_000);
    });
    const capacity = page.getByRole("dialog", { name: "Change announced capacity" });
    await expect(capacity.textContent()).resolves.toMatch(/Current capacity931\.3 GiB.*New capacity2\.27 TiB/);
    await shot(page, "capacity-en-light");
    await capacity.getByRole("button", { name: "Change capacity" }).click();
    await capacity.waitFor({ state: "detached" });
    await expect(notice.textContent()).resolves.toBe("Select a miner wallet first.");

    // The custom miner program: mining starts only on a yes.
    await page.evaluate(() => window.__app.actions.askCustomMinerStart(async () => void ((window as unknown as { started: number }).started = 1)));
    const custom = page.getByRole("dialog", { name: "Start a custom miner program?" });
    await expect(custom.textContent()).resolves.toContain("/opt/miners/zelk-miner-dev");
    await shot(page, "custom-miner-en-light");
    await custom.getByRole("button", { name: "Start with this program" }).click();
    await custom.waitFor({ state: "detached" });
    await expect(page.evaluate(() => (window as unknown as { started?: number }).started)).resolves.toBe(1);

    // The same pieces in dark and in Chinese (without motion, so that each dialog is shot as it
    // stands, not while it fades in).
    await page.emulateMedia({ reducedMotion: "reduce" });
    for (const [language, appearance] of [
      ["en", "dark"],
      ["zh", "light"],
      ["zh", "dark"],
    ] as const) {
      const tag = `${language}-${appearance}`;
      await page.evaluate(
        ({ language, appearance, running, snapshot }) => {
          window.__app.actions.mergeDesktop({ language, appearance });
          window.__shell?.handle("mining_status", () => running);
          window.__shell?.emit("mining-status", running);
          window.__shell?.emit("downloads:progress", snapshot);
        },
        { language, appearance, running: { running: true, logs: [] }, snapshot: record({}) },
      );
      await bar.waitFor();
      await shot(page, `frame-bar-badge-${tag}`);
      await page.evaluate(() => window.__app.actions.openConnectionInfo({ kind: "download", snapshot: window.__app.store.getState().download! }));
      await dialog.getByText(/\d+ ms · /).waitFor({ timeout: 10_000 });
      await shot(page, `connection-${tag}`);
      await page.evaluate(() => window.__app.actions.closeConnectionInfo());
      await page.evaluate(() => window.__app.actions.proposeWalletDeletion("w1", true));
      await shot(page, `delete-family-${tag}`);
      await page.evaluate(() => {
        window.__app.actions.closeWalletDeletion();
        window.__app.actions.askCapacityChange(2_500_000_000_000);
      });
      await shot(page, `capacity-${tag}`);
      await page.evaluate(() => {
        window.__app.actions.closeCapacityChange();
        window.__app.actions.askCustomMinerStart(async () => {});
      });
      await shot(page, `custom-miner-${tag}`);
      await page.evaluate(() => window.__app.actions.closeCustomMinerStart());
    }
    await expect(page.getByRole("region", { name: stored.name }).getByRole("button", { name: "暂停" }).count()).resolves.toBe(1);
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  });

  // Installs the page clock, which holds for the whole browser context: it stays the last test.
  it("the frame's notice clears after 5 s, the mining log reaches the logs tab", async () => {
    const page = await openApp("en", { "ostrel.desktop.pay.clipboard.v1": "1" });
    // From here the page's timers run only when the test moves its clock.
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    await page.evaluate((address) => {
      window.__shell?.handle("read_clipboard_text", () => `please pay ${address}`);
      window.dispatchEvent(new Event("focus"));
    }, OTHER);
    const notice = page.getByRole("status").filter({ hasText: "New address in the clipboard" });
    await notice.waitFor({ timeout: 10_000 });
    await shot(page, "notice");
    await page.clock.runFor(4_900);
    await expect(notice.count()).resolves.toBe(1);
    await page.clock.runFor(200);
    await notice.waitFor({ state: "detached", timeout: 5_000 });
    // The same address again raises nothing.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.clock.runFor(500);
    await expect(notice.count()).resolves.toBe(0);

    await page.evaluate(() => {
      for (let i = 1; i <= 3; i++) window.__shell?.emit("mining-log", `2031/03/05 09:0${i}:00 proof ${i} accepted`);
    });
    await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Logs" }).click();
    await expect(page.getByRole("log").textContent()).resolves.toContain("proof 3 accepted");
    await shot(page, "settings-logs");
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  });
});
