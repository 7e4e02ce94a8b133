// Sharing in headless Chromium against fakenet in node mode and three real zelk-miner daemons,
// with two wallets of one desktop, driven as a person drives the pages: wallet A uploads a
// private file from the data page's form and shares it by passcode from the file's detail
// panel; wallet B opens the share in the shares section at the foot of the data page with the
// link and the password and gets the file back byte for byte. B then enables receiving (after
// confirming what it sends), A shares the file to B's address from that section, and B opens it
// from its list of shares sealed to it, again byte for byte. The test process holds both wallets' keys as the
// native signer does. Screenshots of each step are kept in ZELK_E2E_OUT.
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { ChainApi } from "../../src/chain/chainApi";
import { compressedPublicKey, privateKeyAddress, signDigestWithKey } from "../../src/chain/tx/keys";
import { bytesToHexString, hexStringToBytes } from "../../src/encoding/hex";
import { checksumAddress, ecdhSharedSecret, encryptionPublicKeyFromPrivateKey } from "../../src/keys/curve";
import { deriveMasterEncryptionKey, deriveStorageVaultKey } from "../../src/keys/derivation";
import { bytesOf } from "../fakenet/nodeUploadOptions";
import { type BrowserNet, browserNetAvailable, openSeededApp, pageShots, startBrowserNet } from "./browserNet";
import { savedBytes } from "./savedFiles";
import { type UploadAgent, registerUploadAgent } from "./uploadAgent";

const A_KEY = "0x" + "5c".repeat(32);
const B_KEY = "0x" + "7d".repeat(32);
const A = privateKeyAddress(A_KEY);
const B = privateKeyAddress(B_KEY);
const KEYS: Record<string, string> = { [A.toLowerCase()]: A_KEY, [B.toLowerCase()]: B_KEY };
const MINER_KEYS = ["0x" + "b1".repeat(32), "0x" + "b2".repeat(32), "0x" + "b3".repeat(32)];
const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-shares");
const SECRET = { name: "field-ledger.csv", bytes: bytesOf(900_000, 21) };

const sha = (b: Uint8Array) => createHash("sha256").update(b).digest("hex");

describe.skipIf(!browserNetAvailable)("sharing between two wallets in Chromium against the node", () => {
  let bn: BrowserNet;
  let agent: UploadAgent;
  const vaults: Record<string, string> = {};

  const { shot, shotZhDark } = pageShots(OUT);

  // The native signer of both wallets: their signing keys, vault keys, receiving (encryption)
  // keys and ECDH with them.
  async function signer(command: string, args: Record<string, unknown>): Promise<unknown> {
    const key = KEYS[String(args.address ?? "").toLowerCase()];
    if (!key) return null;
    const encryption = deriveMasterEncryptionKey(key);
    switch (command) {
      case "signer_unlock":
      case "signer_public_key":
        return bytesToHexString(compressedPublicKey(key));
      case "signer_sign_digest":
        return bytesToHexString(signDigestWithKey(hexStringToBytes(String(args.digest_hex)), key));
      case "signer_vault_key":
        return vaults[String(args.address).toLowerCase()] ?? null;
      case "signer_encryption_public_key":
        return encryptionPublicKeyFromPrivateKey(encryption).compressed;
      case "signer_ecdh_shared_secret":
        return bytesToHexString(ecdhSharedSecret(encryption, String(args.peer_public_key)));
      default:
        return null;
    }
  }

  function storedState() {
    const held = "safe:held-by-the-native-signer";
    return {
      wallets: [
        { id: "wa", name: "Wallet A", address: A, privateKey: held, createdAt: Date.now() - 86_400_000 },
        { id: "wb", name: "Wallet B", address: B, privateKey: held, createdAt: Date.now() - 86_400_000 },
      ],
      assets: [],
      agentSecrets: [
        {
          master: A.toLowerCase(),
          address: agent.address,
          name: "Uploader",
          permissions: ["write_data", "manage_data"],
          signingPrivateKey: agent.signingPrivateKey,
          encryptionPrivateKey: agent.encryptionPrivateKey,
        },
      ],
      chainUrl: bn.net.gateway,
      testnetUrl: bn.net.gateway,
      language: "en",
      appearance: "light",
      selectedWalletId: "wa",
      uploadForm: "separate",
    };
  }

  const openApp = () => openSeededApp(bn, storedState(), signer);

  // The page's own button in the sidebar (a page with tabs lists them below it).
  const nav = (page: Page, name: string) => page.getByRole("navigation").getByRole("button", { name, exact: true }).first().click();

  async function useWallet(page: Page, name: string): Promise<void> {
    await page.getByRole("button", { name: /^Switch wallet: / }).click();
    await page.getByRole("menuitemradio", { name: new RegExp(name) }).click();
    await page.getByRole("button", { name: new RegExp(`^Switch wallet: ${name}`) }).waitFor();
  }

  // The data page, scrolled down to its last section, the shares, as a person scrolls to it.
  async function sharesSection(page: Page, data = "Data", method = "Share method"): Promise<void> {
    await nav(page, data);
    const heading = page.getByRole("heading", { name: method });
    await heading.waitFor();
    await heading.scrollIntoViewIfNeeded();
  }

  // Until the heading stands still inside the window: the page scrolled to it by itself.
  async function scrolledTo(page: Page, name: string): Promise<void> {
    const heading = page.getByRole("heading", { name });
    await heading.waitFor();
    await page.waitForFunction(
      (el) => {
        const held = el as Element & { lastTop?: number };
        const r = held.getBoundingClientRect();
        const still = held.lastTop === r.top;
        held.lastTop = r.top;
        return still && r.top >= 0 && r.bottom <= window.innerHeight;
      },
      await heading.elementHandle(),
      { timeout: 10_000, polling: 150 },
    );
  }

  // At each window size the share cards' column holds all its cards: it scrolls nothing inside
  // and its last card (opening a share) ends within it, in sight once the page is scrolled to it.
  async function cardsWhole(page: Page, sizes: readonly { width: number; height: number }[], tag: string): Promise<void> {
    const panel = page.getByRole("complementary", { name: "Share method" });
    const last = panel.getByRole("region", { name: "Open a share" });
    for (const size of sizes) {
      await page.setViewportSize(size);
      await last.scrollIntoViewIfNeeded();
      const inner = await panel.evaluate((el) => ({ scroll: el.scrollHeight, client: el.clientHeight }));
      expect(inner.scroll, `${size.width}x${size.height}`).toBeLessThanOrEqual(inner.client + 1);
      const [box, card] = [await panel.boundingBox(), await last.boundingBox()];
      expect(card!.y + card!.height, `${size.width}x${size.height}`).toBeLessThanOrEqual(box!.y + box!.height);
      expect(card!.y + card!.height, `${size.width}x${size.height}`).toBeLessThanOrEqual(size.height);
      await shot(page, `${tag}-${size.width}x${size.height}`);
    }
    await page.setViewportSize({ width: 1440, height: 960 });
  }

  // The download the open button started, once it has finished at a new path.
  async function downloadedAfter(page: Page, before: readonly string[], tag: string): Promise<Uint8Array> {
    try {
      await page.waitForFunction(
        (done) => {
          const d = window.__app.store.getState().download;
          return d?.status === "completed" && !done.includes(String(d.path));
        },
        [...before],
        { timeout: 180_000 },
      );
    } catch (err) {
      await shot(page, `stuck-${tag}`);
      const state = await page.evaluate(() => ({ download: window.__app.store.getState().download, notice: window.__app.store.getState().notice, busy: window.__app.store.getState().busy }));
      throw new Error(`the shared file was not saved: ${JSON.stringify(state)}`, { cause: err });
    }
    const path = String(await page.evaluate(() => window.__app.store.getState().download?.path ?? ""));
    return savedBytes(page, path);
  }

  const path = (page: Page) => page.evaluate(() => String(window.__app.store.getState().download?.path ?? ""));

  // The confirmation's text, once the operation it confirms has finished.
  // The dialog titled `title` confirmed with `confirm`, done once it says `done` (and, when given,
  // is titled `doneTitle` then).
  async function confirmAndFinish(page: Page, title: string, confirm: string, done: RegExp, tag: string, doneTitle?: string): Promise<string> {
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: title }).waitFor({ timeout: 60_000 });
    await shot(page, `${tag}-confirm`);
    const asked = (await dialog.textContent()) ?? "";
    await dialog.getByRole("button", { name: confirm, exact: true }).click();
    try {
      await dialog.getByText(done).waitFor({ timeout: 180_000 });
    } catch (err) {
      await shot(page, `stuck-${tag}`);
      throw new Error(`${tag} did not finish: ${await dialog.textContent()}`, { cause: err });
    }
    if (doneTitle) await dialog.getByRole("heading", { name: doneTitle, exact: true }).waitFor({ timeout: 5_000 });
    await shot(page, `${tag}-done`);
    return asked;
  }

  beforeAll(async () => {
    bn = await startBrowserNet({ accounts: { [A]: "1000000000000000000000000", [B]: "1000000000000000000000000" }, minerKeys: MINER_KEYS, pages: ["app.html"] });
    const api = new ChainApi(bn.net.gateway);
    for (const key of [A_KEY, B_KEY]) vaults[privateKeyAddress(key).toLowerCase()] = bytesToHexString(await deriveStorageVaultKey(key, privateKeyAddress(key)));
    agent = await registerUploadAgent(api, A_KEY, hexStringToBytes(vaults[A.toLowerCase()]!), deriveMasterEncryptionKey(A_KEY));
  }, 600_000);

  afterAll(async () => {
    await bn?.stop();
  });

  it("A shares a private file by passcode and to B's address; B opens both and gets the file byte for byte", async () => {
    const page = await openApp();

    // A uploads the private file from the data page's form.
    await nav(page, "Data");
    const form = page.getByRole("region", { name: "Upload" });
    await page.locator(".page-head").getByRole("button", { name: "Upload" }).click();
    await page.evaluate((f) => window.__shell!.files.chooseFiles([{ name: f.name, bytes: Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0)) }]), {
      name: SECRET.name,
      b64: Buffer.from(SECRET.bytes).toString("base64"),
    });
    await form.getByRole("button", { name: "Choose files to upload" }).click();
    await form.getByText(SECRET.name).first().waitFor();
    await form.getByRole("button", { name: "Private", exact: true }).click();
    await form.getByText(/Estimated cost: [0-9.]+ ZELK/).waitFor({ timeout: 30_000 });
    await form.getByRole("button", { name: "Upload", exact: true }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Start upload" }).click({ timeout: 60_000 });
    await page.locator(`#data-uploads li.list-row[data-status="completed"]`, { hasText: SECRET.name }).first().waitFor({ timeout: 300_000 });

    // A opens the file's detail panel and shares it by passcode: the full link stays off.
    await page
      .locator("#data-assets .asset-list")
      .getByRole("button", { name: new RegExp(SECRET.name) })
      .click();
    const panel = page.getByRole("complementary", { name: SECRET.name });
    await panel.getByText("Data Key").waitFor({ timeout: 60_000 });
    await shot(page, "a-detail-panel");
    await panel.getByRole("button", { name: "Share", exact: true }).click();
    const shareDialog = page.getByRole("dialog");
    await shareDialog.getByRole("heading", { name: "Share this file" }).waitFor();
    await expect(shareDialog.getByRole("checkbox", { name: "Full link" }).isChecked()).resolves.toBe(false);
    await shareDialog.getByText(/the password is written into the link after "#key="/).waitFor();
    await shot(page, "a-share-dialog");
    await shareDialog.getByRole("button", { name: "Generate share" }).click();
    const said = await confirmAndFinish(page, "Confirm share", "Generate share", /Share link created/, "a-passcode", "Share created");
    expect(said).toContain(SECRET.name);
    expect(said).toContain("Full linkNot enabled");
    const values = await page.getByRole("dialog").locator(".secret-value").allTextContents();
    expect(values).toHaveLength(2);
    const [link, code] = values as [string, string];
    expect(link).toMatch(/^zelk:\/\/open\/share\/[0-9a-f]{64}$/);
    expect(code).toMatch(/^[A-Za-z0-9_-]{22}$/);
    await page.getByRole("dialog").getByRole("button", { name: "Done" }).click();

    // B opens the share with the link and the password it was sent apart.
    await useWallet(page, "Wallet B");
    await sharesSection(page);
    await page.getByRole("textbox", { name: "Share ID" }).fill(link);
    await page.getByRole("textbox", { name: "Decryption password" }).fill("not-the-code");
    await page.getByRole("region", { name: "Open a share" }).getByRole("button", { name: "Open and download" }).click();
    await page.getByRole("alert").first().waitFor({ timeout: 60_000 });
    await shot(page, "b-wrong-code");
    await page.getByRole("textbox", { name: "Decryption password" }).fill(code);
    const before = [await path(page)];
    await page.getByRole("region", { name: "Open a share" }).getByRole("button", { name: "Open and download" }).click();
    expect(sha(await downloadedAfter(page, before, "b-passcode-open"))).toBe(sha(SECRET.bytes));
    await page.getByText("Share opened and saved").first().waitFor({ timeout: 30_000 });
    await shot(page, "b-passcode-opened");

    // The shares are the data page's last section, and its cards fit at a large and a small
    // window, in both themes.
    expect(await page.evaluate(() => document.querySelector(".data-page")?.lastElementChild?.id)).toBe("data-shares");
    await cardsWhole(
      page,
      [
        { width: 1600, height: 1000 },
        { width: 1100, height: 760 },
      ],
      "b-cards",
    );
    await page.getByRole("heading", { name: "Share method" }).scrollIntoViewIfNeeded();
    await shotZhDark(page, "b-shares");

    // The collections page keeps to collections; a share link opened from outside lands on the
    // data page at the shares with the link's id and password filled in, and opens as it is.
    await page.getByRole("textbox", { name: "Share ID" }).fill("");
    await page.getByRole("textbox", { name: "Decryption password" }).fill("");
    await nav(page, "Collections");
    await page.getByRole("heading", { name: "Create collection" }).waitFor();
    expect(await page.getByRole("heading", { name: "Share method" }).count()).toBe(0);
    expect(await page.getByRole("navigation").getByRole("button", { name: "Shares", exact: true }).count()).toBe(0);
    await page.evaluate((url) => window.__shell!.emit("deep-link", url), `${link}#key=${code}`);
    await scrolledTo(page, "Share method");
    await expect(page.getByRole("textbox", { name: "Share ID" }).inputValue()).resolves.toBe(link.split("/").pop());
    await expect(page.getByRole("textbox", { name: "Decryption password" }).inputValue()).resolves.toBe(code);
    await shot(page, "b-deep-link");
    const beforeLinked = [...before, await path(page)];
    await page.getByRole("region", { name: "Open a share" }).getByRole("button", { name: "Open and download" }).click();
    expect(sha(await downloadedAfter(page, beforeLinked, "b-deep-link-open"))).toBe(sha(SECRET.bytes));

    // B enables receiving: the dialog says what it sends before anything is sent.
    const receiving = page.getByRole("region", { name: "Receiving files" });
    await receiving.getByText("Not enabled").waitFor({ timeout: 60_000 });
    await receiving.getByRole("button", { name: "Register receiving key" }).click();
    const consent = await confirmAndFinish(page, "Receiving files", "Register receiving key", /Receiving enabled/, "b-receiving");
    expect(consent).toContain(B);
    await page.getByRole("dialog").getByRole("button", { name: "Done" }).click();
    await receiving.getByText("Enabled", { exact: true }).waitFor();

    // A shares the file to B's address from the shares section.
    await useWallet(page, "Wallet A");
    await sharesSection(page);
    await page
      .locator(".shares-view .asset-list")
      .getByRole("button", { name: new RegExp(SECRET.name) })
      .click();
    const cards = page.getByRole("complementary", { name: "Share method" });
    await cards.getByRole("textbox", { name: "Recipient", exact: true }).fill(B);
    await cards.getByRole("button", { name: "Share to address" }).click();
    const addressed = await confirmAndFinish(page, "Confirm share", "Share to address", /Shared to the address/, "a-address", "Share created");
    // The confirmation names the recipient in the checksum form it is sealed to.
    expect(addressed).toContain(checksumAddress(B));
    const addressLink = (await page.getByRole("dialog").locator(".secret-value").allTextContents())[0] ?? "";
    expect(addressLink).toMatch(/^zelk:\/\/open\/share\/[0-9a-f]{64}$/);
    expect(addressLink).not.toBe(link);
    await page.getByRole("dialog").getByRole("button", { name: "Done" }).click();
    const mine = page.getByRole("list", { name: "My shares" });
    await mine.locator("li").nth(1).waitFor({ timeout: 60_000 });
    await mine.scrollIntoViewIfNeeded();
    await shot(page, "a-my-shares");

    // B finds it among the shares sealed to it and opens it without any code.
    await useWallet(page, "Wallet B");
    await sharesSection(page);
    const toMe = page.getByRole("list", { name: "Shares to me" });
    const row = toMe.locator(`li[data-share-id="${addressLink.split("/").pop()}"]`);
    await row.waitFor({ timeout: 60_000 });
    await toMe.scrollIntoViewIfNeeded();
    await shot(page, "b-shares-to-me");
    const beforeSecond = [...beforeLinked, await path(page)];
    await row.getByRole("button", { name: "Open and download" }).click();
    expect(sha(await downloadedAfter(page, beforeSecond, "b-address-open"))).toBe(sha(SECRET.bytes));
    await shot(page, "b-address-opened");

    // A revokes the passcode share: it leaves A's list, and B can no longer open it.
    await useWallet(page, "Wallet A");
    await sharesSection(page);
    const passcodeRow = page.getByRole("list", { name: "My shares" }).locator(`li[data-share-id="${link.split("/").pop()}"]`);
    await passcodeRow.getByRole("button", { name: "Revoke" }).click();
    await confirmAndFinish(page, "Revoke this share?", "Revoke", /Share revoked/, "a-revoke", "Revoked");
    await page.getByRole("dialog").getByRole("button", { name: "Done" }).click();
    await passcodeRow.waitFor({ state: "detached", timeout: 60_000 });
    await useWallet(page, "Wallet B");
    await sharesSection(page);
    await page.getByRole("textbox", { name: "Share ID" }).fill(link);
    await page.getByRole("textbox", { name: "Decryption password" }).fill(code);
    await page.getByRole("region", { name: "Open a share" }).getByRole("button", { name: "Open and download" }).click();
    await page.getByRole("region", { name: "Open a share" }).getByRole("alert").getByText("share not found").waitFor({ timeout: 60_000 });
    await shot(page, "b-revoked-open");

    // The same tab in Chinese, as the general settings switch it.
    await nav(page, "Settings");
    await page.locator(".nav-sublist").getByRole("button", { name: "General", exact: true }).click();
    await page.getByRole("combobox", { name: "Language" }).selectOption({ label: "中文" });
    await sharesSection(page, "数据", "分享方式");
    await page.getByRole("list", { name: "分享给我的" }).locator("li").first().waitFor({ timeout: 60_000 });
    await shot(page, "b-shares-zh");
    await page.getByRole("list", { name: "分享给我的" }).scrollIntoViewIfNeeded();
    await shot(page, "b-shares-zh-lists");
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  }, 1_200_000);
});
