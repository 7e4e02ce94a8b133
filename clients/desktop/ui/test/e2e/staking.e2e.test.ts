// The staking page in headless Chromium against fakenet in node mode, on the fake shell: a wallet
// imported by its key delegates to one of the node's validators (a delegation under the 1000
// ZELK minimum refused first), sees the delegation in its list and its rewards table, redeems
// part of it with the 50% quick share, sees the redemption under way, and reads both in its
// records; every result is read back through the gateway. Screenshots are kept in ZELK_E2E_OUT.
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { addressToBech32 } from "../../src/chain/tx/addresses";
import { type BrowserNet, browserNetAvailable, importWallet, openSeededApp, pageShots, startBrowserNet } from "./browserNet";

const OWNER_KEY = "0x" + "7c".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const OST = 10n ** 18n;
const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-staking");

function storedState(gateway: string) {
  return { wallets: [], chainUrl: gateway, testnetUrl: gateway, language: "en", appearance: "light" };
}

async function json<T>(url: string): Promise<T> {
  return (await (await fetch(url)).json()) as T;
}

const short = (address: string) => `${address.slice(0, 6)}...${address.slice(-4)}`;

describe.skipIf(!browserNetAvailable)("the staking page in Chromium against the node", () => {
  let bn: BrowserNet;

  const { shot, shotZhDark } = pageShots(OUT);
  const nav = (page: Page, name: string) => page.getByRole("navigation").getByRole("button", { name, exact: true }).click();
  const tab = (page: Page, name: string) => page.getByRole("group", { name: "Staking" }).getByRole("button", { name, exact: true }).click();
  const delegations = async () => (await json<{ delegations: { validator: string; amount: string }[] }>(`${bn.net.gateway}/validators/delegations?delegator=${OWNER}`)).delegations;

  beforeAll(async () => {
    bn = await startBrowserNet({ accounts: { [OWNER]: String(5000n * OST) }, minerKeys: [], pages: ["app.html"] });
  }, 600_000);

  afterAll(async () => {
    await bn?.stop();
  });

  it("delegates 1500 ZELK to a validator and redeems half of it", async () => {
    const page = await openSeededApp(bn, storedState(bn.net.gateway));
    await importWallet(page, "Main", OWNER_KEY);

    const { validators } = await json<{ validators: { operator_address: string; status: string }[] }>(`${bn.net.gateway}/validators`);
    const validator = validators.find((v) => v.status === "active")!.operator_address;
    await nav(page, "Delegation");
    await page.getByText(`Main · ${short(OWNER)}`).waitFor();
    const row = page.locator(".stake-validator-list").getByRole("listitem", { name: short(validator), exact: true });
    await row.waitFor({ timeout: 30_000 });
    await expect(row.textContent()).resolves.toContain("Active");
    await expect(row.textContent()).resolves.toContain("Commission 5.00%");
    await page.getByText("No delegations yet. Once you delegate").waitFor();
    await shot(page, "staking-validators");

    // Under the minimum: refused before any dialog.
    const field = row.getByRole("textbox", { name: `Amount (ZELK) ${short(validator)}` });
    await field.fill("999.5");
    await row.getByRole("button", { name: "Delegate", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "Delegation cannot be below 1000 ZELK" }).waitFor();
    await expect(page.getByRole("dialog").count()).resolves.toBe(0);

    await field.fill("1500");
    await row.getByRole("button", { name: "Delegate", exact: true }).click();
    const confirm = page.getByRole("dialog").filter({ hasText: "Confirm delegation" });
    await confirm.waitFor();
    await expect(confirm.textContent()).resolves.toContain(validator);
    await expect(confirm.textContent()).resolves.toContain("1500 ZELK");
    await shot(page, "staking-confirm");
    await confirm.getByRole("button", { name: "Confirm and send" }).click();
    const done = page.locator('[data-phase="done"], [data-phase="failed"]');
    await done.waitFor({ timeout: 60_000 });
    await expect(done.textContent()).resolves.toContain("Done · 1500 ZELK");
    await done.getByRole("button", { name: "Done" }).click();
    // On the chain: the delegation, and the balance less the stake and the fee.
    await expect.poll(async () => (await delegations()).find((d) => d.validator === validator)?.amount, { timeout: 30_000 }).toBe(String(1500n * OST));
    const account = await json<{ balance: string }>(`${bn.net.gateway}/accounts/${OWNER}`);
    expect(BigInt(account.balance)).toBeLessThan(3500n * OST);
    expect(BigInt(account.balance)).toBeGreaterThan(3490n * OST);
    // The rewards table lists the validator; its row shows the delegation.
    const rewards = page.locator(".delegation-reward-list");
    await rewards.waitFor({ timeout: 30_000 });
    await expect(rewards.textContent()).resolves.toContain("1500 ZELK");
    await expect(row.textContent()).resolves.toContain("My delegations 1500 ZELK");
    await shot(page, "staking-delegated");
    await shotZhDark(page, "staking-delegated");

    // A delegation the balance cannot pay with its fee: the dialog says why, in either language.
    await field.fill("3499");
    await row.getByRole("button", { name: "Delegate", exact: true }).click();
    const confirmShort = page.getByRole("dialog").filter({ hasText: "Confirm delegation" });
    await confirmShort.getByRole("button", { name: "Confirm and send" }).click();
    const short_ = page.locator('[data-phase="failed"]');
    await short_.waitFor({ timeout: 60_000 });
    await expect(short_.textContent()).resolves.toContain("Insufficient balance");
    await shot(page, "staking-delegation-refused");
    await shotZhDark(page, "staking-delegation-refused");
    await short_.getByRole("button", { name: "Done" }).click();

    // My delegations: half of it redeemed with the quick share.
    await tab(page, "My delegations");
    const mine = page.getByRole("listitem", { name: short(validator), exact: true });
    await mine.waitFor();
    await expect(mine.textContent()).resolves.toContain("1500 ZELK");
    await mine.getByRole("button", { name: "50%" }).click();
    await expect(mine.getByRole("textbox").inputValue()).resolves.toBe("750");
    await mine.getByRole("button", { name: "Redeem", exact: true }).click();
    const redeem = page.getByRole("dialog").filter({ hasText: "Confirm redemption" });
    await redeem.waitFor();
    await expect(redeem.textContent()).resolves.toContain("750 ZELK");
    await redeem.getByRole("button", { name: "Confirm and send" }).click();
    const redeemed = page.locator('[data-phase="done"], [data-phase="failed"]');
    await redeemed.waitFor({ timeout: 60_000 });
    await expect(redeemed.textContent()).resolves.toMatch(/Added to the redemption queue(; it lands in \d+ days)?/);
    await shot(page, "staking-redeemed-dialog");
    await redeemed.getByRole("button", { name: "Done" }).click();
    await expect.poll(async () => (await delegations()).find((d) => d.validator === validator)?.amount, { timeout: 30_000 }).toBe(String(750n * OST));
    const unbonding = await json<{ entries: { validator: string; amount: string }[] }>(`${bn.net.gateway}/validators/unbonding?delegator=${OWNER}`);
    expect(unbonding.entries.find((e) => e.validator === validator)?.amount).toBe(String(750n * OST));
    // The redemption under way, with its arrival time and countdown.
    const entry = page.locator(".stake-unbonding").first();
    await entry.waitFor({ timeout: 30_000 });
    await expect(entry.textContent()).resolves.toMatch(/750 ZELK.*Arrives at.*(Remaining \d+[dhm] \d+[hms]|Arrived)/);
    // More than is left to redeem is refused.
    await mine.getByRole("textbox").fill("750.1");
    await mine.getByRole("button", { name: "Redeem", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "Redemption amount exceeds the current delegation" }).waitFor();
    await shot(page, "staking-my-delegations");
    await shotZhDark(page, "staking-my-delegations");

    // The rewards the delegation earned, claimed from the rewards table.
    await tab(page, "Delegate");
    await page.getByRole("button", { name: `Claim rewards ${short(validator)}` }).click();
    const claim = page.getByRole("dialog").filter({ hasText: "Claim staking rewards" });
    await claim.waitFor();
    await expect(claim.textContent()).resolves.toMatch(/Unclaimed rewards\d+(\.\d+)? ZELK/);
    const pendingOnChain = async () =>
      BigInt(
        (await json<{ rewards: { validator: string; amount: string }[] }>(`${bn.net.gateway}/validators/rewards?delegator=${OWNER}`)).rewards.find((r) => r.validator === validator)?.amount ?? "0",
      );
    const before = await pendingOnChain();
    expect(before).toBeGreaterThan(0n);
    await claim.getByRole("button", { name: "Claim rewards" }).click();
    const claimed = page.locator('[data-phase="done"], [data-phase="failed"]');
    await claimed.waitFor({ timeout: 60_000 });
    await expect(claimed.textContent()).resolves.toMatch(/Claimed \d+(\.\d+)? ZELK/);
    await shot(page, "staking-claimed");
    await claimed.getByRole("button", { name: "Done" }).click();
    // Paid out: what the validator owes the wallet started again from nothing.
    expect(await pendingOnChain()).toBeLessThan(before);

    // The records of each kind, once the blocks are in the history.
    const records = async (name: string, want: RegExp) => {
      for (let i = 0; i < 30; i++) {
        await tab(page, name);
        if (want.test((await page.locator(".staking-page").textContent()) ?? "")) return;
        await page.locator(".staking-page").getByRole("button", { name: "Refresh" }).click();
        await page.waitForTimeout(1_000);
      }
      throw new Error(`no ${name} matching ${want}`);
    };
    await records("Delegation records", new RegExp(`1500 ZELK.*Validator ${short(validator).replace(/\./g, "\\.")}.*Block \\d+ · `));
    await shot(page, "staking-records-delegate");
    await records("Redemption records", /750 ZELK.*Block \d+ · /);
    await shot(page, "staking-records-redeem");
    await records("Claim records", /Block \d+ · /);
    await shotZhDark(page, "staking-records-claim");
    expect(bn.pageErrors).toEqual([]);
  }, 300_000);
});
