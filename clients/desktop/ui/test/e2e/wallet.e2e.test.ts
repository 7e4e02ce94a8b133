// The wallet side's PIN lock in headless Chromium against fakenet in node mode, driven through
// the pages on the fake shell (whose key file keeps the PIN and counts wrong ones as the
// native one does, and whose signer signs with the sealed keys): a wallet made from a new
// phrase claims from the faucet and sends to another wallet; a PIN set in the security tab, the lock now, six wrong PINs and the
// lock-out, the unlock, the idle lock after 10 minutes on a clock the test drives, and a
// payment approved through the payment dialog. Screenshots are kept in ZELK_E2E_OUT.
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { type BrowserNet, browserNetAvailable, openSeededApp, startBrowserNet } from "./browserNet";

const OWNER_KEY = "0x" + "5a".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-wallet");
const PIN = "2468";

function storedState(gateway: string) {
  return {
    wallets: [{ id: "w1", name: "Main Wallet", address: OWNER, privateKey: "", createdAt: Date.now() - 86_400_000 }],
    chainUrl: gateway,
    testnetUrl: gateway,
    language: "en",
    appearance: "light",
    selectedWalletId: "w1",
  };
}

describe.skipIf(!browserNetAvailable)("the PIN lock and the payment dialog in Chromium against the node", () => {
  let bn: BrowserNet;

  const openApp = () => openSeededApp(bn, storedState(bn.net.gateway));

  const shot = async (page: Page, name: string) => {
    mkdirSync(OUT, { recursive: true });
    await page.screenshot({ path: join(OUT, `${name}.png`), fullPage: true });
  };

  const lockScreen = (page: Page) => page.getByRole("heading", { name: "Locked" });

  async function typePin(page: Page, pin: string) {
    const field = page.getByRole("textbox", { name: "PIN" });
    await field.fill(pin);
    await page.getByRole("button", { name: "Unlock" }).click();
  }

  // A payment through the operation queue, as a transfer makes it: its answer, or its error.
  const startPayment = (page: Page) =>
    page.evaluate(() =>
      window.__app.services.runPaid("send 1 ZELK to 0x52908400098527886E0F7030069857D2E4169EE7", async () => "sent").then(String, (e: Error) => e.message),
    );

  beforeAll(async () => {
    bn = await startBrowserNet({ accounts: { [OWNER]: "1000000000000000000000" }, minerKeys: [], pages: ["app.html"] });
  }, 600_000);

  afterAll(async () => {
    await bn?.stop();
  });

  it("a wallet made from a new phrase claims test coins from the faucet", async () => {
    const page = await openApp();
    await page.getByRole("navigation").getByRole("button", { name: "Wallet" }).click();
    const list = page.locator(".wallet-list");
    await expect(list.getByRole("listitem").count()).resolves.toBe(1);
    await page.getByRole("textbox", { name: "Name" }).fill("Savings");
    await page.getByRole("button", { name: "Create mnemonic wallet" }).click();
    await page.getByRole("status").filter({ hasText: "Mnemonic wallet created" }).waitFor();
    await expect(list.getByRole("listitem").count()).resolves.toBe(2);
    const created = list.getByRole("button", { name: /^Savings 0x[0-9a-fA-F]{40}$/ });
    await expect(created.getAttribute("aria-pressed")).resolves.toBe("true");
    const address = ((await created.getAttribute("aria-label")) ?? "").split(" ")[1] ?? "";
    // Sealed before it was kept: no phrase or key in the clear in local storage.
    await page.waitForFunction((a) => (localStorage.getItem("zelk_desktop_state_v1") ?? "").includes(a), address);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zelk_desktop_state_v1") ?? "{}") as { wallets: { address: string; privateKey: string; mnemonic?: string }[] });
    const kept = stored.wallets.find((w) => w.address === address);
    expect(kept?.privateKey.startsWith("safe:")).toBe(true);
    expect(kept?.mnemonic?.startsWith("safe:")).toBe(true);
    // A new account holds nothing until the faucet pays it.
    const balance = page.locator(".wallet-balance");
    await balance.filter({ hasText: /^0 ZELK$/ }).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: /Claim test coins/ }).click();
    await page.getByRole("status").filter({ hasText: /^Claimed \d+ ZELK/ }).waitFor({ timeout: 30_000 });
    await balance.filter({ hasText: /^[1-9]\d* ZELK$/ }).waitFor({ timeout: 30_000 });
    const onChain = (await (await fetch(`${bn.net.gateway}/accounts/${address}`)).json()) as { balance?: string };
    expect(BigInt(onChain.balance ?? "0")).toBeGreaterThan(0n);
    await shot(page, "wallets-en-light");
    // Send 5 ZELK to the other wallet from the send face; the chain has it.
    const before = BigInt(((await (await fetch(`${bn.net.gateway}/accounts/${OWNER}`)).json()) as { balance?: string }).balance ?? "0");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    await page.getByRole("textbox", { name: "Recipient" }).fill(`pay ${OWNER} please`);
    await page.getByRole("textbox", { name: "Amount (ZELK)" }).fill("5");
    await shot(page, "send-en-light");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    // The confirmation names the amount, the fee and the total; the result dialog the hash.
    const confirm = page.getByRole("dialog").filter({ hasText: "Confirm transfer" });
    await confirm.waitFor();
    await expect(confirm.textContent()).resolves.toContain("5 ZELK");
    await confirm.getByRole("button", { name: "Confirm and send" }).click();
    const result = page.getByRole("dialog").filter({ hasText: /Sent|Transaction failed/ });
    await result.waitFor({ timeout: 60_000 });
    await expect(result.textContent()).resolves.toMatch(/^Sent5 ZELK → 0x[0-9a-fA-F]{4}\.\.\.[0-9a-fA-F]{4}Hash[0-9A-Fa-f]{64}/);
    await result.getByRole("button", { name: "Done" }).click();
    // The recipient is now a payee of the address book.
    await expect(page.getByRole("group", { name: "Recent" }).getByRole("button").textContent()).resolves.toBe(`Payee ${OWNER.slice(0, 6)}`);
    const after = BigInt(((await (await fetch(`${bn.net.gateway}/accounts/${OWNER}`)).json()) as { balance?: string }).balance ?? "0");
    expect(after - before).toBe(5n * 10n ** 18n);
    await page.getByRole("navigation").getByRole("button", { name: "Wallet" }).click();
    // The history has the send and the faucet's payment; the send opens its detail.
    const history = page.locator("#wallet-history");
    const sent = history.getByRole("button", { name: /^Sent ZELK/ });
    // The send lands in a block of its own: refresh, as a person would, until it is listed.
    for (let i = 0; i < 30 && (await sent.count()) === 0; i++) {
      await page.locator(".card-tools").getByRole("button", { name: "Refresh" }).click();
      await page.waitForTimeout(1_000);
    }
    await sent.first().waitFor({ timeout: 5_000 });
    await expect(sent.first().textContent()).resolves.toContain("-5 ZELK");
    await sent.first().click();
    const detail = history.getByRole("definition");
    await expect(detail.first().textContent()).resolves.toMatch(/^[0-9A-Fa-f]{64}$/);
    await history.getByText("Succeeded").waitFor({ timeout: 30_000 });
    // The account's count of transactions: the faucet's payment and the send.
    const count = page.getByRole("term").filter({ hasText: /^Transactions$/ }).locator("xpath=following-sibling::dd[1]");
    for (let i = 0; i < 30 && (await count.textContent()) !== "2"; i++) {
      await page.locator(".card-tools").getByRole("button", { name: "Refresh" }).click();
      await page.waitForTimeout(1_000);
    }
    await expect(count.textContent()).resolves.toBe("2");
    await shot(page, "history-en-light");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ language: "zh", appearance: "dark" }));
    await shot(page, "wallets-zh-dark");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ language: "en", appearance: "light" }));
    // A phrase of eleven words is refused as a key.
    await page.getByRole("textbox", { name: "Import a wallet" }).fill(Array(11).fill("abandon").join(" "));
    await page.getByRole("button", { name: "Import", exact: true }).click();
    await page.getByRole("status").filter({ hasText: "Invalid private key" }).waitFor();
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  });

  it("a PIN set in the security tab locks, counts six wrong PINs to a lock-out, unlocks, locks when idle and approves a payment", async () => {
    const page = await openApp();
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);

    await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Security" }).click();
    const card = page.locator(".security-card");
    await expect(card.getByRole("button", { name: /Wallet password/ }).textContent()).resolves.toContain("Not set");
    await shot(page, "security-no-pin");
    await card.getByRole("button", { name: /Wallet password/ }).click();
    const dialog = page.getByRole("dialog");
    await expect(dialog.getByRole("heading").textContent()).resolves.toBe("Set wallet password");
    // Too short first, then a PIN with blanks around it (stored without them).
    await dialog.getByRole("textbox", { name: "Choose a PIN (at least 4 digits)" }).fill("12");
    await dialog.getByRole("textbox", { name: "Confirm PIN" }).fill("12");
    await dialog.getByRole("button", { name: "Set PIN" }).click();
    await expect(dialog.getByRole("alert").textContent()).resolves.toBe("PIN must be at least 4 digits.");
    await dialog.getByRole("textbox", { name: "Choose a PIN (at least 4 digits)" }).fill(` ${PIN} `);
    await dialog.getByRole("textbox", { name: "Confirm PIN" }).fill(PIN);
    await shot(page, "security-set-pin");
    await dialog.getByRole("button", { name: "Set PIN" }).click();
    await dialog.waitFor({ state: "detached", timeout: 30_000 });
    await expect(card.getByRole("button", { name: /Wallet password/ }).textContent()).resolves.toContain("Set");
    await expect(card.getByRole("switch", { name: "Verify at launch" }).getAttribute("aria-checked")).resolves.toBe("true");
    await expect(page.evaluate(() => window.__shell ? (window.zelkDesktop?.keyfileStatus() as Promise<{ protected: boolean }>) : null)).resolves.toMatchObject({ protected: true });
    await shot(page, "security-pin-set");

    // Lock now; five wrong PINs are wrong, the sixth locks PIN entry for 30 s.
    await card.getByRole("button", { name: "Lock now" }).click();
    await lockScreen(page).waitFor();
    await expect(page.evaluate(() => window.zelkDesktop?.keyfileStatus())).resolves.toMatchObject({ protected: true, unlocked: false });
    await shot(page, "lock-screen");
    for (let i = 1; i <= 5; i++) {
      await typePin(page, "1111");
      await page.getByRole("alert").filter({ hasText: "Wrong PIN" }).waitFor();
      await expect(page.getByRole("textbox", { name: "PIN" }).inputValue()).resolves.toBe("");
    }
    await typePin(page, "1111");
    await page.getByRole("alert").filter({ hasText: "Too many attempts. Try again in 30s." }).waitFor();
    await shot(page, "lock-screen-lockout");
    // Meanwhile even the right PIN waits.
    await page.clock.runFor(10_000);
    await typePin(page, PIN);
    await page.getByRole("alert").filter({ hasText: "Try again in 20s." }).waitFor();
    await page.clock.runFor(20_500);
    await typePin(page, PIN);
    await page.getByTestId("app-root").waitFor();
    await expect(page.evaluate(() => window.zelkDesktop?.keyfileStatus())).resolves.toMatchObject({ unlocked: true, failures: 0 });

    // Ten minutes without input lock again; input before that restarts the wait.
    await page.clock.runFor(540_000);
    await page.mouse.move(200, 300);
    await page.clock.runFor(120_000);
    await expect(lockScreen(page).count()).resolves.toBe(0);
    await page.clock.runFor(480_500);
    await lockScreen(page).waitFor();
    await typePin(page, PIN);
    await page.getByTestId("app-root").waitFor();

    // A payment waits for the PIN in the payment dialog: cancelled once, then approved.
    await page.getByRole("switch", { name: "Confirm payment" }).waitFor();
    await expect(page.getByRole("switch", { name: "Confirm payment" }).getAttribute("aria-checked")).resolves.toBe("true");
    const cancelled = startPayment(page);
    const payDialog = page.getByRole("dialog").filter({ hasText: "Confirm payment" });
    await payDialog.waitFor();
    await payDialog.getByRole("button", { name: "Cancel" }).click();
    await expect(cancelled).resolves.toBe("Signature cancelled");
    const approved = startPayment(page);
    await payDialog.waitFor();
    await payDialog.getByRole("textbox").fill("9999");
    await payDialog.getByRole("button", { name: "Verify" }).click();
    await payDialog.getByRole("alert").filter({ hasText: "Wrong PIN" }).waitFor();
    await shot(page, "payment-dialog");
    await payDialog.getByRole("textbox").fill(PIN);
    await payDialog.getByRole("button", { name: "Verify" }).click();
    await expect(approved).resolves.toBe("sent");
    await payDialog.waitFor({ state: "detached" });
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  });
});
