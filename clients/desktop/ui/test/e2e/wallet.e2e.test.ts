// The wallet side's PIN lock in headless Chromium against fakenet in node mode, driven through
// the pages on the fake shell (whose key file keeps the PIN and counts wrong ones as the
// native one does, and whose signer signs with the sealed keys): a wallet made from a new
// phrase claims from the faucet and sends to another wallet; a PIN set in the security tab, the lock now, six wrong PINs and the
// lock-out, the unlock, the idle lock after 10 minutes on a clock the test drives, and a
// payment approved through the payment dialog; a sub-address derived, renamed, its phrase and key
// revealed behind the PIN gate and copied through the native secret copy only, the receive
// code, the network switch, and wallets deleted. Screenshots are kept in ZELK_E2E_OUT.
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import QRCode from "qrcode";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { RECEIVE_CODE_OPTIONS } from "../../src/pages/wallets/receiveCode";
import { type BrowserNet, browserNetAvailable, openSeededApp, pageShots, startBrowserNet } from "./browserNet";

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

  const { shot } = pageShots(OUT);

  const lockScreen = (page: Page) => page.getByRole("heading", { name: "Locked" });

  async function typePin(page: Page, pin: string) {
    const field = page.getByRole("textbox", { name: "PIN" });
    await field.fill(pin);
    await page.getByRole("button", { name: "Unlock" }).click();
  }

  // A payment through the operation queue, as a transfer makes it: its answer, or its error.
  const startPayment = (page: Page) =>
    page.evaluate(() =>
      window.__app.services.runPaid("send 1 ZELK to 0x52908400098527886E0F7030069857D2E4169EE7", async () => "sent", { action: "Send", facts: [] }).then(String, (e: Error) => e.message),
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
    // The page's code comes the first time it is shown.
    await expect.poll(() => list.getByRole("listitem").count()).toBe(1);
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
    await page
      .getByRole("status")
      .filter({ hasText: /^Claimed \d+ ZELK/ })
      .waitFor({ timeout: 30_000 });
    await balance.filter({ hasText: /^[1-9]\d* ZELK$/ }).waitFor({ timeout: 30_000 });
    // The claim is listed in the activity without a refresh once the chain counts it.
    await page.getByText("No transactions yet").waitFor({ state: "detached", timeout: 30_000 });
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
    const count = page
      .getByRole("term")
      .filter({ hasText: /^Transactions$/ })
      .locator("xpath=following-sibling::dd[1]");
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

  // The row of the wallet whose select button's name begins with `name`, and one item of its menu.
  const walletRow = (page: Page, name: string): Locator => page.locator(".wallet-row").filter({ has: page.getByRole("button", { name: new RegExp(`^${name} 0x[0-9a-fA-F]{40}$`) }) });
  async function rowMenu(page: Page, name: string, item: string) {
    await walletRow(page, name).getByRole("button", { name: "More" }).click();
    await page.locator(".row-menu-panel").getByText(item, { exact: true }).click();
  }
  const notice = (page: Page, text: string | RegExp) => page.getByRole("status").filter({ hasText: text }).waitFor({ timeout: 30_000 });

  it("a person derives a sub-address, renames it, reveals the phrase and key behind a new PIN, shows the receive code, switches network and deletes wallets", async () => {
    const page = await openApp();
    // The page's own clipboard is watched: no secret may reach it.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __webCopies: string[] }).__webCopies = seen;
      Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (text: string) => void seen.push(text), readText: async () => "" } });
    });
    await page.getByRole("navigation").getByRole("button", { name: "Wallet" }).click();
    const list = page.locator(".wallet-list");
    await page.getByRole("textbox", { name: "Name" }).fill("Family");
    await page.getByRole("button", { name: "Create mnemonic wallet" }).click();
    await notice(page, "Mnemonic wallet created");
    const familyAddress =
      (
        (await walletRow(page, "Family")
          .getByRole("button", { name: /^Family 0x/ })
          .getAttribute("aria-label")) ?? ""
      ).split(" ")[1] ?? "";

    // A new sub-address of the phrase joins its family under the head, selected.
    await walletRow(page, "Family").getByRole("button", { name: "More" }).click();
    await shot(page, "row-menu-en-light");
    await page.locator(".row-menu-panel").getByText("New sub-address", { exact: true }).click();
    await notice(page, "Created Sub-address 1");
    const sub = walletRow(page, "Sub-address 1");
    await expect(sub.getByRole("button", { name: /^Sub-address 1 / }).getAttribute("aria-pressed")).resolves.toBe("true");
    await expect(page.locator(".wallet-sublist").getByRole("listitem").count()).resolves.toBe(1);
    const toggle = page.getByRole("button", { name: "Hide sub-addresses (1)" });
    await toggle.click();
    await expect(page.locator(".wallet-sublist").count()).resolves.toBe(0);
    await page.getByRole("button", { name: "Show sub-addresses (1)" }).click();

    // Renamed in place: Enter saves, Escape cancels.
    await rowMenu(page, "Sub-address 1", "Rename");
    const editor = page.locator(".wallet-row").getByRole("textbox", { name: "Name" });
    await editor.fill("Travel");
    await editor.press("Escape");
    await walletRow(page, "Sub-address 1").waitFor();
    await rowMenu(page, "Sub-address 1", "Rename");
    await editor.fill("  Travel  ");
    await editor.press("Enter");
    await notice(page, "Wallet renamed");
    await walletRow(page, "Travel").waitFor();

    // The phrase needs a PIN: none is set, so the gate sets the first one, then shows it.
    await rowMenu(page, "Family", "Show recovery phrase");
    const gate = page.getByRole("dialog");
    await expect(gate.getByRole("heading").textContent()).resolves.toBe("Set a PIN first");
    await gate.getByRole("textbox", { name: "Choose a PIN (at least 4 digits)" }).fill(PIN);
    await gate.getByRole("textbox", { name: "Confirm PIN" }).fill(PIN);
    await shot(page, "pin-gate-setup-en-light");
    await gate.getByRole("button", { name: "Set PIN and show" }).click();
    await gate.waitFor({ state: "detached", timeout: 30_000 });
    const phraseCard = page.locator(".secret-card.danger").filter({ hasText: "Recovery phrase" });
    const phrase = ((await phraseCard.locator(".secret-value").textContent()) ?? "").trim();
    expect(phrase.split(" ")).toHaveLength(12);
    // The key asks for the PIN now set: a wrong one first.
    await rowMenu(page, "Family", "Show private key");
    await expect(gate.getByRole("heading").textContent()).resolves.toBe("Confirm with PIN");
    await gate.getByRole("textbox", { name: "PIN" }).fill("9999");
    await gate.getByRole("button", { name: "Show keys" }).click();
    await gate.getByRole("alert").filter({ hasText: "Wrong PIN" }).waitFor();
    await gate.getByRole("textbox", { name: "PIN" }).fill(PIN);
    await shot(page, "pin-gate-check-en-light");
    await gate.getByRole("button", { name: "Show keys" }).click();
    await gate.waitFor({ state: "detached", timeout: 30_000 });
    const keyCard = page.locator(".secret-card.danger").filter({ hasText: "Private key" });
    const key = ((await keyCard.locator(".secret-value").textContent()) ?? "").trim();
    expect(key).toMatch(/^(0x)?[0-9a-f]{64}$/);
    expect(privateKeyAddress(key.startsWith("0x") ? key : `0x${key}`)).toBe(familyAddress.toLowerCase());
    // Both go to the clipboard only through the native secret copy.
    await phraseCard.getByRole("button", { name: "Copy" }).click();
    await phraseCard.getByRole("button", { name: "Copied" }).waitFor();
    await keyCard.getByRole("button", { name: "Copy" }).click();
    await keyCard.getByRole("button", { name: "Copied" }).waitFor();
    const secretCopies = await page.evaluate(() => window.__shell?.calls.filter((c) => c.command === "copy_secret").map((c) => c.args.text));
    expect(secretCopies).toEqual([phrase, key]);
    await expect(page.evaluate(() => (window as unknown as { __webCopies: string[] }).__webCopies)).resolves.toEqual([]);
    await shot(page, "wallet-keys-en-light");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ language: "zh", appearance: "dark" }));
    await page.locator(".secret-card.danger").first().waitFor();
    await shot(page, "wallet-keys-zh-dark");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ language: "en", appearance: "light" }));
    await rowMenu(page, "Family", "Hide private key");
    await rowMenu(page, "Family", "Hide recovery phrase");
    await expect(page.locator(".secret-card").count()).resolves.toBe(0);

    // The receive code of the selected wallet is its address alone.
    await walletRow(page, "Family")
      .getByRole("button", { name: /^Family 0x/ })
      .click();
    const code = page.locator(".receive-plate img");
    await expect(code.getAttribute("alt")).resolves.toBe(familyAddress);
    const drawn = decodeURIComponent(((await code.getAttribute("src")) ?? "").replace(/^data:image\/svg\+xml;charset=utf-8,/, ""));
    expect(drawn).toBe(await QRCode.toString(familyAddress, RECEIVE_CODE_OPTIONS));
    await expect(code.boundingBox()).resolves.toMatchObject({ width: 184, height: 184 });
    // The address under it reads as two lines of 21 characters.
    const lineStarts = await page.locator(".receive-address").evaluate((element) => {
      const text = element.firstChild!;
      const tops = [...(text.textContent ?? "")].map((_, i) => {
        const range = document.createRange();
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        return Math.round(range.getBoundingClientRect().top);
      });
      return tops.flatMap((top, i) => (i === 0 || top !== tops[i - 1] ? [i] : []));
    });
    expect(lineStarts).toEqual([0, 21]);
    await shot(page, "receive-en-light");
    await page.getByRole("button", { name: "Hide", exact: true }).click();
    await expect(page.locator(".receive-plate").count()).resolves.toBe(0);
    await page.getByRole("button", { name: "Receive", exact: true }).click();
    await page.locator(".receive-plate img").waitFor();
    await page.locator(".receive-copy").click();
    await expect(page.evaluate(() => (window as unknown as { __webCopies: string[] }).__webCopies)).resolves.toEqual([familyAddress]);
    await page.evaluate(() => window.__app.actions.mergeDesktop({ language: "zh", appearance: "dark" }));
    await shot(page, "receive-zh-dark");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ language: "en", appearance: "light" }));

    // The network tab: an unreachable test gateway keeps the connection; the node's switches.
    await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
    await page.getByRole("navigation").getByRole("button", { name: "Network settings", exact: true }).click();
    await expect(page.getByRole("button", { name: "Mainnet · Coming soon" }).isDisabled()).resolves.toBe(true);
    await page.evaluate(() => window.__app.actions.mergeDesktop({ testnetUrl: "http://127.0.0.1:9" }));
    await page.getByRole("button", { name: "Testnet" }).click();
    await notice(page, "Could not reach http://127.0.0.1:9. Kept the previous connection.");
    await expect(page.evaluate(() => window.__app.store.getState().desktop.chainUrl)).resolves.toBe(bn.net.gateway);
    await page.evaluate((g) => window.__app.actions.mergeDesktop({ testnetUrl: g, chainUrl: "http://127.0.0.1:9" }), bn.net.gateway);
    await page.getByRole("button", { name: "Testnet" }).click();
    await notice(page, "Switched to Testnet.");
    await expect(page.evaluate(() => window.__app.store.getState().desktop)).resolves.toMatchObject({ network: "testnet", chainUrl: bn.net.gateway });
    await shot(page, "network-en-light");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ language: "zh", appearance: "dark" }));
    await page.getByRole("button", { name: "测试网" }).click();
    await notice(page, "已切换到测试网。");
    await shot(page, "network-zh-dark");
    await page.evaluate(() => window.__app.actions.mergeDesktop({ language: "en", appearance: "light" }));

    // Deleting the phrase's family removes both its addresses; deleting the last wallet leaves none.
    await page.getByRole("navigation").getByRole("button", { name: "Wallet" }).click();
    await rowMenu(page, "Family", "Delete this mnemonic wallet?");
    const confirm = page.getByRole("dialog");
    await expect(confirm.textContent()).resolves.toContain("Family");
    await shot(page, "delete-family-en-light");
    await confirm.getByRole("button", { name: "Delete wallet" }).click();
    await notice(page, "Wallet deleted");
    await expect(list.getByRole("listitem").count()).resolves.toBe(1);
    await expect(
      walletRow(page, "Main Wallet")
        .getByRole("button", { name: /^Main Wallet / })
        .getAttribute("aria-pressed"),
    ).resolves.toBe("true");
    await rowMenu(page, "Main Wallet", "Delete wallet");
    await expect(confirm.getByRole("heading").textContent()).resolves.toBe("Delete this wallet?");
    await confirm.getByRole("button", { name: "Delete wallet" }).click();
    await page.getByText("No wallet yet").first().waitFor();
    await expect(page.evaluate(() => window.__app.store.getState().desktop)).resolves.toMatchObject({ wallets: [], selectedWalletId: "" });
    await shot(page, "wallets-empty-en-light");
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
    await expect(dialog.getByRole("heading").textContent()).resolves.toBe("Set wallet password (PIN)");
    // Too short first, then a PIN with blanks around it (stored without them).
    await dialog.getByRole("textbox", { name: "Choose a PIN (at least 4 digits)" }).fill("12");
    await dialog.getByRole("textbox", { name: "Confirm PIN" }).fill("12");
    await dialog.getByRole("button", { name: "Set PIN" }).click();
    await expect(dialog.getByRole("alert").textContent()).resolves.toBe("PIN must be at least 4 digits.");
    await dialog.getByRole("textbox", { name: "Choose a PIN (at least 4 digits)" }).fill(` ${PIN} `);
    await dialog.getByRole("textbox", { name: "Confirm PIN" }).fill(PIN);
    // The dialog's note and its first field stand apart, not one line on top of the other.
    const apart = await dialog.evaluate((d) => Math.round(d.querySelector(".field")!.getBoundingClientRect().top - d.querySelector(".modal-note")!.getBoundingClientRect().bottom));
    expect(apart).toBeGreaterThanOrEqual(10);
    await shot(page, "security-set-pin");
    await dialog.getByRole("button", { name: "Set PIN" }).click();
    await dialog.waitFor({ state: "detached", timeout: 30_000 });
    await expect(card.getByRole("button", { name: /Wallet password/ }).textContent()).resolves.toContain("Set");
    await expect(card.getByRole("switch", { name: "Verify at launch" }).getAttribute("aria-checked")).resolves.toBe("true");
    await expect(page.evaluate(() => (window.__shell ? (window.zelkDesktop?.keyfileStatus() as Promise<{ protected: boolean }>) : null))).resolves.toMatchObject({ protected: true });
    await shot(page, "security-pin-set");

    // Lock now; five wrong PINs are wrong, the sixth locks PIN entry for 30 s.
    await card.getByRole("button", { name: "Lock now" }).click();
    await lockScreen(page).waitFor();
    await expect(page.evaluate(() => window.zelkDesktop?.keyfileStatus())).resolves.toMatchObject({ protected: true, unlocked: false });
    await shot(page, "lock-screen");
    // Each wrong PIN says how many more lock PIN entry.
    for (let i = 1; i <= 5; i++) {
      await typePin(page, "1111");
      const left = i < 5 ? `Wrong PIN. ${6 - i} more wrong PINs lock PIN entry for 30s.` : "Wrong PIN. One more wrong PIN locks PIN entry for 30s.";
      await page.getByRole("alert").filter({ hasText: left }).waitFor();
      await expect(page.getByRole("textbox", { name: "PIN" }).inputValue()).resolves.toBe("");
    }
    await typePin(page, "1111");
    await page.getByRole("alert").filter({ hasText: "Too many attempts. Try again in 30s." }).waitFor();
    await shot(page, "lock-screen-lockout");
    // Meanwhile the lock-out counts down and Unlock takes no PIN, not even the right one.
    await page.clock.runFor(10_000);
    await page.getByRole("alert").filter({ hasText: "Try again in 20s." }).waitFor();
    await expect(page.getByRole("button", { name: "Unlock" }).isDisabled()).resolves.toBe(true);
    await page.getByRole("textbox", { name: "PIN" }).fill(PIN);
    await page.getByRole("textbox", { name: "PIN" }).press("Enter");
    await page.clock.runFor(1_000);
    await page.getByRole("alert").filter({ hasText: "Try again in 19s." }).waitFor();
    await shot(page, "lock-screen-countdown");
    await page.clock.runFor(19_500);
    await expect(page.getByRole("button", { name: "Unlock" }).isDisabled()).resolves.toBe(false);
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
    await payDialog.getByRole("alert").filter({ hasText: "Wrong PIN. 5 more wrong PINs lock PIN entry for 30s." }).waitFor();
    await shot(page, "payment-dialog");
    await payDialog.getByRole("textbox").fill(PIN);
    await payDialog.getByRole("button", { name: "Verify" }).click();
    await expect(approved).resolves.toBe("sent");
    await payDialog.waitFor({ state: "detached" });
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  });
});
