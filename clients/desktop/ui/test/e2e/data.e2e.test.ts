// The data page in headless Chromium against fakenet in node mode and three real zelk-miner
// daemons, driven as a person drives it: files chosen through the (fake) shell's file dialog,
// the upload form filled in, the cost confirmed, the tasks watched until they finish, the
// stored files opened in the detail panel and downloaded back byte for byte, by the shard road
// and, with the miners out of the page's reach, by the ranged road from the node's download
// route; an upload paused and resumed, one terminated after its quote, and a stored text shown
// as Markdown. The test process holds the
// wallet's key as the native signer does; the agent key that pays is registered on the node
// beforehand and kept on this device as the agent keys page would keep it. Screenshots of each
// step are kept in ZELK_E2E_OUT.
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page, Route } from "playwright-core";
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { bytesToHexString } from "../../src/encoding/hex";
import { encryptionPublicKeyFromPrivateKey } from "../../src/keys/curve";
import { deriveStorageVaultKey } from "../../src/keys/derivation";
import { transferOwnership } from "../../src/keychain/transfer";
import { upload } from "../../src/uploads/uploadRun";
import { bytesOf, nodeUploadOptions } from "../fakenet/nodeUploadOptions";
import { keySigner } from "./keySigner";
import { bareButtons, type BrowserNet, browserNetAvailable, pageShots, splashGone, startBrowserNet } from "./browserNet";
import { savedBytes } from "./savedFiles";
import { registerUploadAgent } from "./uploadAgent";

const OWNER_KEY = "0x" + "5a".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const MASTER_ENC_KEY = "0x" + "6b".repeat(32);
const MINER_KEYS = ["0x" + "a1".repeat(32), "0x" + "a2".repeat(32), "0x" + "a3".repeat(32)];
const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-data");
const MIB = 1024 * 1024;
const PUBLIC = { name: "field-notes.pdf", bytes: bytesOf(1 * MIB + 4_321, 11) };
const PRIVATE = { name: "ledger-private.csv", bytes: bytesOf(700_000, 12) };
const BIG = { name: "archive-big.bin", bytes: bytesOf(12 * MIB + 5, 13) };
const STOPPED = { name: "draft-to-stop.bin", bytes: bytesOf(6 * MIB + 9, 14) };
const NOTED = { name: "survey-noted.bin", bytes: bytesOf(300_000, 15) };
const NOTE = "Survey of the **north shore**, second pass";
const GIVEN = { name: "handed-over.bin", bytes: bytesOf(200_000, 16) };
const ELSEWHERE = "0x3333333333333333333333333333333333333333";
const MARKDOWN = "# Trip log\n\nDay **one**: the *harbour*.\n\n- ropes\n- sails\n\nSee [the map](https://example.com/map) <script>alert(1)</script>";

const sha = (b: Uint8Array) => createHash("sha256").update(b).digest("hex");

describe.skipIf(!browserNetAvailable)("the data page in Chromium against the node", () => {
  let bn: BrowserNet;
  let agent: { address: string; signingPrivateKey: string; encryptionPrivateKey: string };
  let vaultHex: string;

  const { shot } = pageShots(OUT);

  // The native signer: the wallet's key, its vault key, and its receiving (encryption) key once
  // a test gives it out, held back while a test wants the receiving card to be reading.
  const ownSigner = keySigner(OWNER_KEY, () => vaultHex);
  const receivingKey = { given: false, held: null as Promise<void> | null };
  const signer = async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    if (command !== "signer_encryption_public_key" || !receivingKey.given) return ownSigner(command, args);
    await receivingKey.held;
    return String(args.address ?? "").toLowerCase() === OWNER.toLowerCase() ? encryptionPublicKeyFromPrivateKey(MASTER_ENC_KEY).compressed : null;
  };

  function storedState(language: "en" | "zh", appearance: "light" | "dark") {
    return {
      wallets: [{ id: "w1", name: "Main Wallet", address: OWNER, privateKey: "safe:held-by-the-native-signer", createdAt: Date.now() - 86_400_000 }],
      assets: [],
      agentSecrets: [
        {
          master: OWNER.toLowerCase(),
          address: agent.address,
          name: "Uploader",
          permissions: ["write_data", "manage_data"],
          signingPrivateKey: agent.signingPrivateKey,
          encryptionPrivateKey: agent.encryptionPrivateKey,
        },
      ],
      chainUrl: bn.net.gateway,
      testnetUrl: bn.net.gateway,
      language,
      appearance,
      selectedWalletId: "w1",
      uploadForm: "separate",
    };
  }

  async function openApp(language: "en" | "zh" = "en", appearance: "light" | "dark" = "light"): Promise<Page> {
    const page = await bn.open("app.html", "bridge=fake", async (p) => {
      await p.setViewportSize({ width: 1440, height: 1000 });
      await p.exposeFunction("__e2eSigner", signer);
      await p.addInitScript(
        (state) => {
          if (sessionStorage.getItem("seeded")) return;
          sessionStorage.setItem("seeded", "1");
          localStorage.setItem("zelk_desktop_state_v1", JSON.stringify(state));
        },
        storedState(language, appearance),
      );
    });
    await splashGone(page);
    opened.push(page);
    await page
      .getByRole("navigation")
      .getByRole("button", { name: language === "zh" ? "数据" : "Data" })
      .click();
    return page;
  }

  // A page a failed test left open would run its own upload queue over the same stored tasks
  // beside the next test's page.
  const opened: Page[] = [];
  afterEach(async () => {
    for (const page of opened.splice(0)) if (!page.isClosed()) await page.close();
  });

  // The next file dialog answers with these files.
  async function choose(page: Page, files: ReadonlyArray<{ name: string; bytes: Uint8Array }>): Promise<void> {
    await page.evaluate(
      (list) => {
        const decode = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        window.__shell!.files.chooseFiles(list.map((f) => ({ name: f.name, bytes: decode(f.b64) })));
      },
      files.map((f) => ({ name: f.name, b64: Buffer.from(f.bytes).toString("base64") })),
    );
  }

  // Holds the page's shard uploads (to the miners, or relayed by the gateway) until released, so
  // an upload is still moving when the test pauses or terminates it, however fast the machine.
  async function holdShards(page: Page): Promise<() => Promise<void>> {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const miners = bn.net.miners.map((m) => new URL(m.url).origin);
    const gateway = new URL(bn.net.gateway).origin;
    const match = (url: URL) => miners.includes(url.origin) || (url.origin === gateway && url.pathname === "/upload");
    const handler = async (route: Route) => {
      await gate;
      await route.fallback().catch(() => {});
    };
    await page.route(match, handler);
    return async () => {
      release();
      await page.unroute(match, handler);
    };
  }

  const taskRow = (page: Page, name: string) => page.locator("#data-uploads li.list-row", { hasText: name });

  async function uploadFrom(page: Page, file: { name: string; bytes: Uint8Array }, access: "Public" | "Private", tag: string): Promise<void> {
    const form = page.getByRole("region", { name: "Upload" });
    if (!(await form.isVisible())) await page.locator(".page-head").getByRole("button", { name: "Upload" }).click();
    await choose(page, [file]);
    await form.getByRole("button", { name: "Choose files to upload" }).click();
    await form.getByText(file.name).first().waitFor();
    await form.getByRole("button", { name: access, exact: true }).click();
    // The estimate arrives 350 ms after the last change.
    await form.getByText(/Estimated cost: [0-9.]+ ZELK/).waitFor({ timeout: 30_000 });
    await shot(page, `${tag}-form`);
    await form.getByRole("button", { name: "Upload", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Confirm upload" }).waitFor({ timeout: 60_000 });
    await expect(dialog.textContent()).resolves.toContain(file.name);
    await shot(page, `${tag}-confirm`);
    await dialog.getByRole("button", { name: "Start upload" }).click();
    await taskRow(page, file.name).waitFor({ timeout: 60_000 });
  }

  async function waitStatus(page: Page, name: string | RegExp, status: string, timeout = 300_000): Promise<void> {
    try {
      await page.locator(`#data-uploads li.list-row[data-status="${status}"]`, { hasText: name }).first().waitFor({ timeout });
    } catch (err) {
      await shot(page, `stuck-${String(name).replace(/[^a-z0-9.-]/gi, "_")}`);
      const tasks = await page.evaluate(() => window.__app.store.getState().uploadTasks.map((t) => [t.fileName, t.status, t.stage, t.lastError, t.segmentsDone, t.segmentsTotal]));
      const recent = bn.passed.slice(-40).map((r) => `${r.method} ${r.service} ${r.path} ${r.status}`);
      throw new Error(
        `${name} did not reach ${status}: ${JSON.stringify(tasks)}; notice ${JSON.stringify(await page.evaluate(() => window.__app.store.getState().notice))}; last requests ${JSON.stringify(recent)}`,
        {
          cause: err,
        },
      );
    }
  }

  beforeAll(async () => {
    // Blocks every 500 ms: each block is at least a second after the last, so faster blocks run
    // the chain's clock ahead of the machine's, and this file runs long enough for the miners to
    // take the page's upload authorisations (signed by the machine's clock) for expired.
    bn = await startBrowserNet({ accounts: { [OWNER]: "1000000000000000000000000" }, minerKeys: MINER_KEYS, pages: ["app.html"], blockInterval: "500ms" });
    const api = new ChainApi(bn.net.gateway);
    const vault = await deriveStorageVaultKey(OWNER_KEY, OWNER);
    vaultHex = bytesToHexString(vault);
    agent = await registerUploadAgent(api, OWNER_KEY, vault, MASTER_ENC_KEY);
  }, 600_000);

  afterAll(async () => {
    await bn?.stop();
  });

  it("a public and a private file go up from the form, finish, show in the detail panel and come back byte for byte by both roads", async () => {
    const page = await openApp();
    await page.locator(".page-head").getByRole("button", { name: "Upload" }).click();
    // The form's code is loaded when the form is first shown.
    await page.getByRole("region", { name: "Upload" }).waitFor({ timeout: 30_000 });
    await shot(page, "data-empty-en-light");
    await uploadFrom(page, PUBLIC, "Public", "public");
    await shot(page, "public-progress");
    await waitStatus(page, PUBLIC.name, "completed");
    await uploadFrom(page, PRIVATE, "Private", "private");
    await waitStatus(page, PRIVATE.name, "completed");
    await shot(page, "uploads-finished");

    // Both are stored files with their orders; the detail panel shows the chosen one.
    const list = page.locator("#data-assets .asset-list");
    await list.getByRole("button", { name: new RegExp(PUBLIC.name) }).click();
    const panel = page.getByRole("complementary", { name: PUBLIC.name });
    await panel
      .getByText(/^[0-9a-f]{64}$/)
      .first()
      .waitFor({ timeout: 60_000 });
    await expect(panel.textContent()).resolves.toContain("Public");
    await shot(page, "detail-public");

    // The shard road.
    await panel.getByRole("button", { name: "Download" }).click();
    await page
      .getByText(/^Downloaded to /)
      .first()
      .waitFor({ timeout: 120_000 });
    expect(await page.evaluate(() => window.__app.store.getState().download?.source)).toBe("shards");
    const shardPath = String(await page.evaluate(() => window.__app.store.getState().download?.path ?? ""));
    expect(sha(await savedBytes(page, shardPath))).toBe(sha(PUBLIC.bytes));
    await shot(page, "download-shards-done");

    // With the miners out of the page's reach the shard road fails and the ranged road fetches
    // the stored file in byte ranges from the node's download route, which assembles it from
    // the miners' shards.
    const minerOrigins = bn.net.miners.map((m) => new URL(m.url).origin);
    // The same matcher unroutes it below: playwright finds a route by its matcher.
    const toMiners = (url: URL) => minerOrigins.includes(url.origin);
    await page.route(toMiners, (route: Route) => route.abort("connectionrefused"));
    const rangedBefore = bn.passed.filter((r) => r.path.startsWith("/download/")).length;
    await panel.getByRole("button", { name: "Download" }).click();
    try {
      await page.waitForFunction(() => window.__app.store.getState().download?.source === "gateway" && window.__app.store.getState().download?.status === "completed", null, { timeout: 120_000 });
    } catch (err) {
      await shot(page, "stuck-ranged-download");
      const state = await page.evaluate(() => ({ download: window.__app.store.getState().download, notice: window.__app.store.getState().notice }));
      const recent = bn.passed.slice(-30).map((r) => `${r.method} ${r.service} ${r.path} ${r.status}`);
      throw new Error(`the ranged download did not finish: ${JSON.stringify(state)}; last requests ${JSON.stringify(recent)}`, { cause: err });
    }
    await page
      .getByText(/^Downloaded to /)
      .first()
      .waitFor({ timeout: 60_000 });
    const rangedPath = String(await page.evaluate(() => window.__app.store.getState().download?.path ?? ""));
    expect(rangedPath).not.toBe(shardPath);
    expect(bn.passed.filter((r) => r.path.startsWith("/download/") && r.status === 206).length).toBeGreaterThan(rangedBefore);
    expect(sha(await savedBytes(page, rangedPath))).toBe(sha(PUBLIC.bytes));
    await page.unroute(toMiners);
    await shot(page, "download-ranged-done");

    // The private file, by the shard road with its data key.
    await list.getByRole("button", { name: new RegExp(PRIVATE.name) }).click();
    const privatePanel = page.getByRole("complementary", { name: PRIVATE.name });
    await privatePanel.getByText("Data Key").waitFor();
    await shot(page, "detail-private");
    await privatePanel.getByRole("button", { name: "Download" }).click();
    try {
      await page.waitForFunction(
        (done) => {
          const d = window.__app.store.getState().download;
          return d?.status === "completed" && d.source === "shards" && !done.includes(d.path);
        },
        [shardPath, rangedPath],
        { timeout: 120_000 },
      );
    } catch (err) {
      await shot(page, "stuck-private-download");
      const state = await page.evaluate(() => ({ download: window.__app.store.getState().download, notice: window.__app.store.getState().notice }));
      throw new Error(`the private download did not finish: ${JSON.stringify(state)}`, { cause: err });
    }
    expect(await page.evaluate(() => window.__app.store.getState().download?.fileName)).toBe(PRIVATE.name);
    const privatePath = String(await page.evaluate(() => window.__app.store.getState().download?.path ?? ""));
    expect(sha(await savedBytes(page, privatePath))).toBe(sha(PRIVATE.bytes));
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  }, 900_000);

  it("an upload is paused and resumed, another terminated after its quote", async () => {
    const page = await openApp();
    await uploadFrom(page, BIG, "Public", "big");
    const row = taskRow(page, BIG.name);
    await row.getByRole("button", { name: "Pause" }).click({ timeout: 60_000 });
    await waitStatus(page, BIG.name, "paused", 60_000);
    // The task's buttons, its connection facts' among them, are drawn by the interface.
    await expect(bareButtons(page)).resolves.toEqual([]);
    await shot(page, "paused");
    await row.getByRole("button", { name: "Resume" }).click();
    await waitStatus(page, BIG.name, "completed");

    // The second one is held in its transfer, so that it is surely still moving when paused.
    const release = await holdShards(page);
    await uploadFrom(page, STOPPED, "Public", "stop");
    const stopRow = taskRow(page, STOPPED.name);
    await stopRow.getByRole("button", { name: "Pause" }).click({ timeout: 60_000 });
    await waitStatus(page, STOPPED.name, "paused", 60_000);
    await release();
    await stopRow.getByRole("button", { name: "Terminate" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Terminate upload" }).waitFor({ timeout: 60_000 });
    const said = await dialog.textContent();
    expect(said).toMatch(/not on chain|No miner has accepted|segments are already stored|already ended/);
    await shot(page, "terminate-quote");
    await dialog.getByRole("button", { name: "Terminate selected" }).click();
    await dialog.getByText(/Termination submitted/).waitFor({ timeout: 120_000 });
    await shot(page, "terminate-done");
    await dialog.getByRole("button", { name: "Done" }).click();
    await waitStatus(page, STOPPED.name, "terminated", 60_000);
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  }, 900_000);

  it("the detail panel reads a file's health and description, the receiving card reads and fails, and a file now another wallet's offers download only, in English and Chinese", async () => {
    // The receiving key is given out only once the card has been seen reading.
    let giveKey!: () => void;
    receivingKey.given = true;
    receivingKey.held = new Promise<void>((resolve) => (giveKey = resolve));
    const lookups = (url: URL) => url.pathname === "/agent-keys/encryption-key";
    const refuse = (route: Route) => route.fulfill({ status: 502, contentType: "text/html", body: "<html>bad gateway</html>" });
    const page = await openApp();
    const card = (name: string) => page.getByRole("region", { name });
    await card("Receiving files").getByText("Reading…").waitFor();
    await shot(page, "receiving-reading-en");
    await page.route(lookups, refuse);
    giveKey();
    await card("Receiving files").getByRole("alert").waitFor({ timeout: 60_000 });
    await expect(card("Receiving files").textContent()).resolves.toContain("Not read");
    await shot(page, "receiving-failed-en");
    await page.unroute(lookups, refuse);
    await card("Receiving files").getByRole("button", { name: "Retry" }).click();
    await card("Receiving files").getByText("Enabled", { exact: true }).waitFor({ timeout: 60_000 });

    // A file with a description, uploaded from the form.
    await page.locator(".page-head").getByRole("button", { name: "Upload" }).click();
    const form = card("Upload");
    await choose(page, [NOTED]);
    await form.getByRole("button", { name: "Choose files to upload" }).click();
    await form.getByText(NOTED.name).first().waitFor();
    await form.getByRole("textbox", { name: "Description (optional)" }).fill(NOTE);
    await form.getByRole("button", { name: "Public", exact: true }).click();
    await form.getByText(/Estimated cost: [0-9.]+ ZELK/).waitFor({ timeout: 30_000 });
    await form.getByRole("button", { name: "Upload", exact: true }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Start upload" }).click();
    await waitStatus(page, NOTED.name, "completed");

    const list = page.locator("#data-assets .asset-list");
    await list.getByRole("button", { name: new RegExp(NOTED.name) }).click();
    const panel = page.getByRole("complementary", { name: NOTED.name });
    await panel.getByRole("heading", { name: "Description" }).waitFor({ timeout: 120_000 });
    await panel.locator("strong", { hasText: "north shore" }).waitFor();
    const health = panel.getByRole("region", { name: "Replica health" });
    await health.getByText("Available shards").waitFor({ timeout: 60_000 });
    await expect(health.textContent()).resolves.toMatch(/Available shards\s*6\/6/);
    await health.getByRole("button", { name: "Check availability" }).click();
    await health
      .getByRole("status")
      .getByText(/^Availability 100% \(6\/6\)/)
      .waitFor({ timeout: 120_000 });
    await health.scrollIntoViewIfNeeded();
    await shot(page, "detail-health-description-en");

    // A file this device stored that now belongs to another wallet (uploaded without an upload
    // session, which the chain lets change owner, and transferred beside the page): the panel
    // says so and offers only the download.
    const api = new ChainApi(bn.net.gateway);
    const given = await upload(api, { ...nodeUploadOptions(OWNER_KEY), fileName: GIVEN.name, data: GIVEN.bytes, dataShards: 4, parityShards: 2 });
    await transferOwnership(api, { intentId: given.intentId, owner: OWNER, newOwner: ELSEWHERE, privateKey: OWNER_KEY });
    await page.evaluate(
      ([intentId, fileName, fileSize, owner]) =>
        window.__app.actions.addAsset({
          id: "asset_given",
          owner,
          intentId,
          fileName,
          fileSize,
          access: "public",
          cidMode: "shared",
          storageClass: "standard",
          duration: 86_400,
          status: "active",
          createdAt: Date.now(),
          updatedAt: Date.now(),
        }),
      [given.intentId, GIVEN.name, GIVEN.bytes.length, OWNER] as const,
    );
    await list.getByRole("button", { name: new RegExp(GIVEN.name) }).click();
    const givenPanel = page.getByRole("complementary", { name: GIVEN.name });
    await givenPanel.getByText(/no longer owns this file/).waitFor({ timeout: 60_000 });
    for (const name of ["Transfer ownership", "Delete storage", "Renew"]) await expect(givenPanel.getByRole("button", { name, exact: true }).count()).resolves.toBe(0);
    await expect(givenPanel.getByRole("button", { name: "Download", exact: true }).count()).resolves.toBe(1);
    await shot(page, "detail-not-owner-en");

    // The same in Chinese; the language change reads the receiving status again, first held
    // back, then refused.
    receivingKey.held = new Promise<void>((resolve) => (giveKey = resolve));
    const nav = (name: string) => page.getByRole("navigation").getByRole("button", { name, exact: true }).click();
    await nav("Settings");
    await page.locator(".nav-sublist").getByRole("button", { name: "General" }).click();
    await page.getByRole("combobox", { name: "Language" }).selectOption({ label: "中文" });
    await nav("数据");
    await card("接收文件").getByText("读取中…").waitFor({ timeout: 60_000 });
    await shot(page, "receiving-reading-zh");
    await page.route(lookups, refuse);
    giveKey();
    await card("接收文件").getByRole("alert").waitFor({ timeout: 60_000 });
    await expect(card("接收文件").getByRole("button", { name: "重试" }).count()).resolves.toBe(1);
    await shot(page, "receiving-failed-zh");
    await page.unroute(lookups, refuse);
    await list.getByRole("button", { name: new RegExp(NOTED.name) }).click();
    const zhPanel = page.getByRole("complementary", { name: NOTED.name });
    await zhPanel.getByRole("heading", { name: "简介" }).waitFor({ timeout: 120_000 });
    const zhHealth = zhPanel.getByRole("region", { name: "副本健康" });
    await zhHealth.getByRole("button", { name: "检测可用性" }).click();
    await zhHealth.getByRole("status").waitFor({ timeout: 120_000 });
    await zhHealth.scrollIntoViewIfNeeded();
    await shot(page, "detail-health-description-zh");
    await list.getByRole("button", { name: new RegExp(GIVEN.name) }).click();
    await page
      .getByRole("complementary", { name: GIVEN.name })
      .getByText(/已不再拥有此文件/)
      .waitFor({ timeout: 60_000 });
    await shot(page, "detail-not-owner-zh");
    receivingKey.given = false;
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  }, 900_000);

  it("a stored text shows as Markdown, in English and Chinese, light and dark", async () => {
    const page = await openApp();
    await page.locator(".page-head").getByRole("button", { name: "Upload" }).click();
    const form = page.getByRole("region", { name: "Upload" });
    await form.getByRole("textbox", { name: "Text (optional)" }).fill(MARKDOWN);
    await form.getByRole("button", { name: "Public", exact: true }).click();
    await form.getByRole("button", { name: "Preview Markdown" }).click();
    await form.getByRole("heading", { name: "Trip log" }).waitFor();
    await shot(page, "text-preview");
    await form.getByText(/Estimated cost: [0-9.]+ ZELK/).waitFor({ timeout: 30_000 });
    await form.getByRole("button", { name: "Upload", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Start upload" }).click();
    await waitStatus(page, /text-.*\.txt/, "completed");
    await page
      .locator("#data-assets .asset-list")
      .getByRole("button", { name: /text-.*\.txt/ })
      .first()
      .click();
    const panel = page.locator(".detail-panel .markdown-body");
    await panel.getByRole("heading", { level: 1, name: "Trip log" }).waitFor({ timeout: 120_000 });
    await expect(panel.locator("strong").textContent()).resolves.toBe("one");
    await expect(panel.getByRole("link", { name: "the map" }).getAttribute("href")).resolves.toBe("https://example.com/map");
    await expect(panel.locator("script").count()).resolves.toBe(0);
    await expect(panel.textContent()).resolves.toContain("<script>alert(1)</script>");
    await shot(page, "data-en-light");
    // The appearance and the language are switched in the settings' general tab, as a person
    // switches them, and the stored text is shown again on the data page.
    const nav = (name: string) => page.getByRole("navigation").getByRole("button", { name, exact: true }).click();
    const general = () =>
      page
        .locator(".nav-sublist")
        .getByRole("button", { name: /^(General|通用)$/ })
        .click();
    const markdownShown = async () => {
      await panel.getByRole("heading", { level: 1, name: "Trip log" }).waitFor({ timeout: 60_000 });
      // The screenshot shows the rendered text, not the form above it.
      await panel.scrollIntoViewIfNeeded();
    };
    await nav("Settings");
    await general();
    await page.getByRole("group", { name: "Appearance" }).getByRole("button", { name: "Dark" }).click();
    await nav("Data");
    await markdownShown();
    await shot(page, "data-en-dark");
    await nav("Settings");
    await general();
    await page.getByRole("combobox", { name: "Language" }).selectOption({ label: "中文" });
    await nav("数据");
    await markdownShown();
    await shot(page, "data-zh-dark");
    // The storage order's copy button keeps its label on one line beside the long id.
    const copyLabel = page.locator(".detail-panel .detail-id-row").getByRole("button", { name: "复制" }).locator("span");
    await expect(copyLabel.evaluate((el) => el.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(el).fontSize))).resolves.toBe(true);
    // The header names the storage order by its two ends, the whole id in its title.
    const headerId = page.locator(".detail-panel .detail-header .mono");
    const fullId = (await headerId.getAttribute("title")) ?? "";
    expect(fullId).toMatch(/^[0-9a-f]{64}$/);
    await expect(headerId.textContent()).resolves.toBe(`${fullId.slice(0, 10)}…${fullId.slice(-8)}`);
    await nav("设置");
    await general();
    await page.getByRole("group", { name: "外观" }).getByRole("button", { name: "浅色" }).click();
    await nav("数据");
    await markdownShown();
    await expect(page.evaluate(() => window.__app.store.getState().desktop)).resolves.toMatchObject({ language: "zh", appearance: "light" });
    await shot(page, "data-zh-light");
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  }, 900_000);
});
