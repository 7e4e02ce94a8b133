// Tokens, the address book and the settings' network and general tabs in headless Chromium
// against fakenet in node mode, driven through the pages on the fake shell: a person imports
// the funded account (which holds the node's FUSD), makes a second wallet, keeps it as a contact,
// sends it 12.5 FUSD through the EVM endpoint and sees the token in both wallets' token lists and
// in the second wallet's history filtered to token transfers; tests a gateway whose chain is
// another one (refused, nothing saved) and the node's own (saved); and switches the language in
// the general tab. Screenshots, in English and Chinese, light and dark, are kept in
// ZELK_E2E_OUT.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { formatWeiOstUp } from "../../src/format/amounts";
import { type BrowserNet, browserNetAvailable, openSeededApp, pageShots, startBrowserNet } from "./browserNet";

const OWNER_KEY = "0x" + "6b".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const TOKEN = "0x7e57000000000000000000000000000000000001";
const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-tokens");

function storedState(gateway: string) {
  return { wallets: [], chainUrl: gateway, testnetUrl: gateway, language: "en", appearance: "light" };
}

// A gateway of another chain: its status names "cosmoshub-4".
function otherChainGateway(): Promise<Server> {
  const server = createServer((req, res) => {
    res.setHeader("access-control-allow-origin", "*");
    res.setHeader("access-control-allow-headers", "*");
    if (req.method === "OPTIONS") return void res.writeHead(204).end();
    res.setHeader("content-type", "application/json");
    if (req.url?.startsWith("/status")) return void res.end(JSON.stringify({ chain_id: "cosmoshub-4", height: 99 }));
    res.writeHead(404).end("{}");
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

async function tokenBalance(gateway: string, address: string): Promise<string> {
  const answer = (await (await fetch(`${gateway}/accounts/${address}/tokens`)).json()) as { tokens?: { address: string; balance: string }[] };
  return answer.tokens?.find((t) => t.address.toLowerCase() === TOKEN)?.balance ?? "";
}

describe.skipIf(!browserNetAvailable)("tokens, contacts and the gateway settings in Chromium against the node", () => {
  let bn: BrowserNet;
  let other: Server;

  const { shot, shotZhDark } = pageShots(OUT);
  const nav = (page: Page, name: string) => page.getByRole("navigation").getByRole("button", { name, exact: true }).click();
  const sub = (page: Page, name: string) => page.locator(".nav-sublist").getByRole("button", { name, exact: true }).click();

  beforeAll(async () => {
    other = await otherChainGateway();
    bn = await startBrowserNet({ accounts: { [OWNER]: "1000000000000000000000" }, minerKeys: [], pages: ["app.html"] });
  }, 600_000);

  afterAll(async () => {
    await bn?.stop();
    other?.close();
  });

  it("a contact receives 12.5 FUSD; both wallets list the token and the history shows the transfer", async () => {
    const page = await openSeededApp(bn, storedState(bn.net.gateway));

    // The funded account by its key, then a new wallet from a phrase.
    await nav(page, "Wallet");
    await page.getByRole("textbox", { name: "Name" }).fill("Main");
    await page.getByRole("textbox", { name: "Import a wallet" }).fill(OWNER_KEY);
    await page.getByRole("button", { name: "Import", exact: true }).click();
    await page.getByRole("status").filter({ hasText: "Wallet imported" }).waitFor();
    await page.getByRole("textbox", { name: "Name" }).fill("Savings");
    await page.getByRole("button", { name: "Create mnemonic wallet" }).click();
    await page.getByRole("status").filter({ hasText: "Mnemonic wallet created" }).waitFor();
    const savings = page.locator(".wallet-list").getByRole("button", { name: /^Savings 0x[0-9a-fA-F]{40}$/ });
    const saved = ((await savings.getAttribute("aria-label")) ?? "").split(" ")[1] ?? "";
    expect(saved).toMatch(/^0x[0-9a-fA-F]{40}$/);

    // The address book: a name is required; then the second wallet as "Savings box".
    await nav(page, "Address book");
    await page.getByText("No contacts yet").waitFor();
    await page.getByRole("textbox", { name: "Address" }).fill(saved.toLowerCase());
    await page.getByRole("button", { name: "Add contact" }).click();
    await page.getByRole("alert").filter({ hasText: "Enter a name" }).waitFor();
    await page.getByRole("textbox", { name: "Name" }).fill("Savings box");
    await page.getByRole("button", { name: "Add contact" }).click();
    await page.getByRole("status").filter({ hasText: "Contact saved" }).waitFor();
    await expect(page.locator(".contact-row code").textContent()).resolves.toBe(saved);
    await shot(page, "contacts-en-light");
    await shotZhDark(page, "contacts");

    // From Main: FUSD to the contact, picked from the recent payees.
    await nav(page, "Wallet");
    await page
      .locator(".wallet-list")
      .getByRole("button", { name: /^Main 0x/ })
      .click();
    await page.locator(".card-tools").getByRole("button", { name: "Send" }).click();
    const fusd = page.locator(".send-asset-card").filter({ hasText: "FUSD" });
    await fusd.waitFor({ timeout: 30_000 });
    await expect(fusd.textContent()).resolves.toContain("1000000 FUSD");
    // The fee line: the node's gas price times the gas limit of a transfer, rounded up.
    const market = (await (await fetch(`${bn.net.gateway}/fee-market`)).json()) as { suggested_gas_price_wei?: string; min_gas_price_wei?: string };
    const price = BigInt((market.suggested_gas_price_wei || market.min_gas_price_wei || "0").split(".")[0]!);
    expect(price).toBeGreaterThan(0n);
    await expect(page.locator(".send-fee-line").textContent()).resolves.toBe(
      `Estimated fee: ≈ ${formatWeiOstUp(price * 300_000n)} ZELK · Estimated from the current gas price and the on-chain fee schedule`,
    );
    await fusd.click();
    await expect(fusd.getAttribute("aria-pressed")).resolves.toBe("true");
    await page.getByRole("group", { name: "Recent" }).getByRole("button", { name: "Savings box" }).click();
    await expect(page.getByRole("textbox", { name: "Recipient" }).inputValue()).resolves.toBe(saved);
    // More decimals than the token has are refused before anything is signed.
    await page.getByRole("textbox", { name: "Amount (FUSD)" }).fill("12.0000001");
    await page.getByRole("button", { name: "Send token" }).click();
    await page.getByRole("alert").filter({ hasText: "Enter a valid amount" }).waitFor();
    await page.getByRole("textbox", { name: "Amount (FUSD)" }).fill("12.5");
    await shot(page, "send-token-en-light");
    await shotZhDark(page, "send-token");
    await page.getByRole("button", { name: "Send token" }).click();
    const confirm = page.getByRole("dialog").filter({ hasText: "Confirm token transfer · FUSD" });
    await confirm.waitFor();
    await expect(confirm.textContent()).resolves.toContain(`Savings box · ${saved}`);
    await expect(confirm.textContent()).resolves.toContain("12.5 FUSD");
    await page.waitForTimeout(400);
    await shot(page, "send-token-confirm");
    await confirm.getByRole("button", { name: "Confirm and send" }).click();
    const result = page.getByRole("dialog").filter({ hasText: "Token sent" });
    await result.waitFor({ timeout: 60_000 });
    await expect(result.textContent()).resolves.toMatch(/12\.5 FUSD → 0x[0-9a-fA-F]{4}\.\.\.[0-9a-fA-F]{4}/);
    await page.waitForTimeout(400);
    await shot(page, "send-token-result");
    await result.getByRole("button", { name: "Done" }).click();
    await expect(tokenBalance(bn.net.gateway, saved)).resolves.toBe("12.5");
    await expect(tokenBalance(bn.net.gateway, OWNER)).resolves.toBe("999987.5");

    // The send's notification opens it in Main's history, its detail loaded.
    await nav(page, "Settings");
    await page.getByRole("button", { name: "Notifications" }).click();
    await page.getByRole("button", { name: /^Sent 12\.5 FUSD/ }).click();
    const opened = page.locator("#wallet-history .tx-row[aria-expanded=true]");
    await opened.waitFor({ timeout: 30_000 });
    await expect(opened.textContent()).resolves.toContain("-12.5 FUSD");
    await page.locator("#wallet-history").getByText("Succeeded").waitFor({ timeout: 30_000 });
    await page.locator("#wallet-history").screenshot({ path: join(OUT, "history-sent-detail-en-light.png") });

    // Main's token list has what is left; Savings' has the 12.5.
    await page.locator(".card-tools").getByRole("button", { name: "Send" }).click();
    await page.getByRole("button", { name: "Manage tokens" }).click();
    const row = page.locator(".token-row").filter({ hasText: "FUSD" });
    await row.filter({ hasText: "999987.5 FUSD" }).waitFor({ timeout: 30_000 });
    await expect(row.textContent()).resolves.toContain(`Fakenet Dollar · ${TOKEN}`);
    // Hidden from every list, then added again by its address: restored, not a duplicate.
    await row.getByRole("button", { name: "Remove from list FUSD" }).click();
    await page.getByRole("status").filter({ hasText: "Removed FUSD" }).waitFor();
    await expect(page.locator(".token-row").count()).resolves.toBe(0);
    await page.getByText("No tokens yet").waitFor();
    await page.getByRole("heading", { name: "Hidden tokens" }).waitFor();
    await shot(page, "tokens-hidden-en-light");
    await page.getByRole("textbox", { name: "Contract address" }).fill(TOKEN.toUpperCase().replace("0X", "0x"));
    await page.getByRole("button", { name: "Add token" }).click();
    await page.getByRole("status").filter({ hasText: "Restored FUSD" }).waitFor({ timeout: 30_000 });
    await row.filter({ hasText: "999987.5 FUSD" }).waitFor({ timeout: 30_000 });
    await page.getByRole("textbox", { name: "Contract address" }).fill(TOKEN);
    await page.getByRole("button", { name: "Add token" }).click();
    await page.getByRole("alert").filter({ hasText: "That token is already listed" }).waitFor();
    await shot(page, "tokens-en-light");
    await shotZhDark(page, "tokens");
    await nav(page, "Wallet");
    await savings.click();
    await page.locator(".card-tools").getByRole("button", { name: "Send" }).click();
    await page.getByRole("button", { name: "Manage tokens" }).click();
    await page.locator(".token-row").filter({ hasText: "12.5 FUSD" }).waitFor({ timeout: 30_000 });

    // Savings' history, filtered to token transfers: the 12.5 received from Main.
    await nav(page, "Wallet");
    const history = page.locator("#wallet-history");
    const chip = history.getByRole("button", { name: "Token transfer · 1" });
    for (let i = 0; i < 30 && (await chip.count()) === 0; i++) {
      await page.locator(".card-tools").getByRole("button", { name: "Refresh" }).click();
      await page.waitForTimeout(1_000);
    }
    await chip.click();
    await expect(chip.getAttribute("aria-pressed")).resolves.toBe("true");
    const rows = history.locator(".tx-row");
    await expect(rows.count()).resolves.toBe(1);
    await expect(rows.first().textContent()).resolves.toContain("Received FUSD");
    await expect(rows.first().textContent()).resolves.toContain("+12.5 FUSD");
    await rows.first().click();
    await history.getByText("Succeeded").waitFor({ timeout: 30_000 });
    await shot(page, "history-token-en-light");
    await history.screenshot({ path: join(OUT, "history-token-detail-en-light.png") });
    await shotZhDark(page, "history-token");
    // "All" lists the faucet-free account's only entry too.
    await history.getByRole("button", { name: /^All · \d+$/ }).click();
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  });

  it("a gateway of another chain is refused, the node's own is saved, and the general tab switches the language", async () => {
    const page = await openSeededApp(bn, storedState(bn.net.gateway));
    await nav(page, "Settings");
    await sub(page, "Network settings");
    const field = page.getByRole("textbox", { name: "Gateway URL" });
    await expect(field.inputValue()).resolves.toBe(bn.net.gateway);
    const otherUrl = `http://127.0.0.1:${(other.address() as AddressInfo).port}`;
    await field.fill(otherUrl);
    await page.getByRole("button", { name: "Test and save" }).click();
    await page
      .getByRole("alert")
      .filter({ hasText: `${otherUrl} is a gateway of another chain (cosmoshub-4), not of this network (zelk-testnet-v2): not saved.` })
      .waitFor();
    await expect(page.evaluate(() => window.__app.store.getState().desktop.chainUrl)).resolves.toBe(bn.net.gateway);
    await shot(page, "settings-network-refused-en-light");
    await field.fill(`${bn.net.gateway}/`);
    await page.getByRole("button", { name: "Test and save" }).click();
    await page
      .getByRole("status")
      .filter({ hasText: /^Connected and saved · zelk-testnet-v2 · height \d+$/ })
      .waitFor({ timeout: 30_000 });
    await expect(page.evaluate(() => window.__app.store.getState().desktop.chainUrl)).resolves.toBe(`${bn.net.gateway}/`);
    // A spare gateway must be another gateway of this network.
    const spare = page.getByRole("textbox", { name: "Spare gateways" });
    await spare.fill(`${bn.net.gateway}/`);
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "This is the current gateway" }).waitFor();
    await spare.fill(otherUrl);
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "Not a Zelk gateway (chain_id=cosmoshub-4)" }).waitFor();
    await expect(page.evaluate(() => window.__app.store.getState().extraGateways)).resolves.toEqual([]);
    // The main network cannot be chosen.
    await expect(page.getByRole("button", { name: "Mainnet · Coming soon" }).isDisabled()).resolves.toBe(true);
    await shot(page, "settings-network-en-light");
    await shotZhDark(page, "settings-network");

    await sub(page, "General");
    await page.getByRole("combobox", { name: "Language" }).selectOption({ label: "中文" });
    await page.getByRole("combobox", { name: "语言" }).waitFor();
    await expect(page.getByRole("navigation").getByRole("button", { name: "设置", exact: true }).count()).resolves.toBe(1);
    await page.getByRole("group", { name: "外观" }).getByRole("button", { name: "深色" }).click();
    await expect(page.evaluate(() => window.__app.store.getState().desktop)).resolves.toMatchObject({ language: "zh", appearance: "dark" });
    await shot(page, "settings-general-zh-dark");
    await page.getByRole("combobox", { name: "语言" }).selectOption({ label: "English" });
    await page.getByRole("group", { name: "Appearance" }).getByRole("button", { name: "Light" }).click();
    await shot(page, "settings-general-en-light");
    await sub(page, "About");
    await page.getByText(/^Technology: /).waitFor();
    await shot(page, "settings-about-en-light");
    await shotZhDark(page, "settings-about");
    await page.close();
    expect(bn.pageErrors).toEqual([]);
  });
});
