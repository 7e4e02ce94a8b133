// The mining page's stake configuration in headless Chromium against fakenet in node mode, on the
// fake shell (the test answers its directory dialog and its disk-space command): a wallet
// imported by its key chooses a data directory, a stake and a capacity in TiB and GiB, corrects
// the advanced fields it mistyped, registers as a miner with that stake and capacity, sees the
// registration in its stake records, redeems the stake through the redemption dialog, watches
// the lock-up count down (the node's cool-down is 60 s) and gets the stake back; each result is
// read back through the gateway. Screenshots are kept in ZELK_E2E_OUT.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { type BrowserNet, browserNetAvailable, importWallet, pageShots, splashGone, startBrowserNet } from "./browserNet";

const OWNER_KEY = "0x" + "4e".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const OST = 10n ** 18n;
const GB = 1_000_000_000;
const TB = 1000 * GB;
const COOLDOWN_SECONDS = 60;
const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-mining-stake");

interface MinerRecord {
  miner_address?: string;
  stake?: string;
  capacity_bytes?: number;
  status?: string;
  redeem_at_unix?: number;
}

async function json<T>(url: string): Promise<T> {
  return (await (await fetch(url)).json()) as T;
}

describe.skipIf(!browserNetAvailable)("the mining page's stake configuration in Chromium against the node", () => {
  let bn: BrowserNet;
  const dataDir = mkdtempSync(join(tmpdir(), "zelk-ui-e2e-stake-dir-"));

  const { shot, shotZhDark } = pageShots(OUT);
  const nav = (page: Page, name: string) => page.getByRole("navigation").getByRole("button", { name, exact: true }).click();
  const record = async () => {
    const reply = await fetch(`${bn.net.gateway}/miners/${OWNER.toLowerCase()}`);
    return reply.ok ? ((await reply.json()) as MinerRecord) : null;
  };
  const balance = async () => BigInt((await json<{ balance: string }>(`${bn.net.gateway}/accounts/${OWNER}`)).balance);

  // The native mining side as far as this page asks it: the disk under the chosen directory
  // and a miner that is not running.
  async function nativeMining(command: string): Promise<unknown> {
    switch (command) {
      case "disk_free_space":
        return { freeBytes: 2 * TB, totalBytes: 4 * TB };
      case "mining_data_dir_info":
        return { blocked: false, dir: dataDir, hasShards: false, owner: null, sameOwner: true };
      case "mining_status":
        return { running: false, canStop: false, logs: [] };
      case "mining_cleanup_status":
        return { running: false };
      default:
        return true;
    }
  }

  beforeAll(async () => {
    bn = await startBrowserNet({
      accounts: { [OWNER]: String(2000n * OST) },
      minerKeys: [],
      pages: ["app.html"],
      appState: { storagev2: { params: { miner_cooldown_seconds: String(COOLDOWN_SECONDS) } } },
    });
  }, 600_000);

  afterAll(async () => {
    await bn?.stop();
    rmSync(dataDir, { recursive: true, force: true });
  });

  it("registers with a chosen directory, stake and capacity, and redeems the stake after the cool-down", async () => {
    const page = await bn.open("app.html", "bridge=fake", async (p) => {
      await p.setViewportSize({ width: 1440, height: 1000 });
      await p.exposeFunction("__e2eMining", (command: string) => nativeMining(command));
      await p.addInitScript((gateway) => {
        if (sessionStorage.getItem("seeded")) return;
        sessionStorage.setItem("seeded", "1");
        localStorage.clear();
        localStorage.setItem("zelk_desktop_state_v1", JSON.stringify({ wallets: [], chainUrl: gateway, testnetUrl: gateway, language: "en", appearance: "light" }));
      }, bn.net.gateway);
    });
    await splashGone(page);
    await importWallet(page, "Miner", OWNER_KEY);
    const opening = await balance();

    // The shell's directory dialog answers with the folder the person picks.
    await page.evaluate((dir) => window.__shell!.handle("pick_directory", () => dir), dataDir);
    await nav(page, "Mining config");
    const config = page.locator("#mining-stake-config");
    await config.waitFor();
    await config.getByText("Wallet balance").waitFor({ timeout: 30_000 });
    await config.getByRole("button", { name: "Choose folder" }).click();
    await expect.poll(() => config.getByRole("textbox", { name: "Data directory" }).inputValue()).toBe(dataDir);
    // The whole free disk became the capacity, more than the minimum stake covers.
    const capacity = config.getByRole("spinbutton", { name: "Capacity" });
    await expect(capacity.inputValue()).resolves.toBe("1.819");
    await config.getByText("Above the 465.7 GiB covered by the stake").waitFor();
    await config.getByText("Disk: 3.64 TiB total").waitFor();
    await shot(page, "01-directory-chosen");

    // A stake under the floor is marked; 600 ZELK is not.
    const stake = config.getByRole("spinbutton", { name: "Stake (ZELK)" });
    await stake.fill("250");
    await config.getByText("Chain minimum is 500 ZELK").waitFor();
    await expect(config.getByRole("button", { name: "Stake and register" }).isDisabled()).resolves.toBe(true);
    await stake.fill("600");
    await config.getByText("Above the 558.8 GiB covered by the stake").waitFor();
    // The capacity in GiB: the field shows the same bytes in the other unit, then 558.79 GiB
    // typed (600 ZELK cover 600 * 10^9 bytes, 558.79 GiB).
    await config.getByRole("button", { name: "GiB", exact: true }).click();
    await expect(capacity.inputValue()).resolves.toBe("1862.6451");
    await capacity.fill("558.79");
    await capacity.blur();
    await expect(config.getByText(/covered by the stake$/).count()).resolves.toBe(0);
    await config.getByRole("button", { name: "TiB", exact: true }).click();
    await expect(capacity.inputValue()).resolves.toBe("0.5457");
    await expect.poll(() => page.evaluate(() => window.__app.store.getState().desktop.mining.capacity)).toBe(Math.round(558.79 * 2 ** 30));
    // The pairing: 600 ZELK cover the 558.79 GiB.
    const pairing = page.locator(".mining-pairing");
    await expect(pairing.textContent()).resolves.toContain("Stake needed600 ZELK Covered");
    await expect(pairing.textContent()).resolves.toContain("Stake coverage100%");

    // The advanced fields: a listen address without its colon is marked until corrected.
    await page.getByText("Advanced settings").click();
    const listen = page.getByRole("textbox", { name: "Listen address", exact: true });
    await listen.fill("9090");
    await page.getByText("Use :9090, 127.0.0.1:19091 or [::1]:9090").waitFor();
    await shot(page, "02-advanced-mistyped");
    await listen.fill(":9090");
    await expect(page.getByText("Use :9090, 127.0.0.1:19091 or [::1]:9090").count()).resolves.toBe(0);
    await page.getByRole("textbox", { name: "Public endpoint" }).fill("http://127.0.0.1:9090");
    await shot(page, "03-ready-to-register");
    await shotZhDark(page, "03-ready-to-register");

    // The miner program's long example fits its field, wide and narrow, in both languages.
    const program = (await page.getByRole("textbox", { name: "Miner program" }).elementHandle())!;
    const placeholderRoom = () =>
      program.evaluate((input: HTMLInputElement) => {
        const style = getComputedStyle(input);
        const pen = document.createElement("canvas").getContext("2d")!;
        pen.font = style.font;
        return Math.floor(input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - pen.measureText(input.placeholder).width);
      });
    for (const [width, height] of [
      [1600, 1000],
      [1100, 760],
    ] as const) {
      await page.setViewportSize({ width, height });
      for (const language of ["zh", "en"]) {
        await page.evaluate((l) => window.__app.actions.mergeDesktop({ language: l } as never), language);
        await program.scrollIntoViewIfNeeded();
        expect(await placeholderRoom(), `${language} at ${width}x${height}`).toBeGreaterThanOrEqual(0);
        await page.locator(".mining-advanced").screenshot({ path: join(OUT, `03-advanced-${language}-${width}.png`) });
      }
    }
    await page.setViewportSize({ width: 1440, height: 1000 });

    // Registered on the chain with that stake and capacity.
    await config.getByRole("button", { name: "Stake and register" }).click();
    await page.getByText("Staked; the miner is registered on chain.").waitFor({ timeout: 60_000 });
    await expect.poll(async () => (await record())?.stake, { timeout: 30_000 }).toBe(String(600n * OST));
    expect((await record())?.capacity_bytes).toBe(Math.round(558.79 * 2 ** 30));
    // The page shows the stake as the miner's and offers its redemption.
    await config.getByText("Add stake (ZELK)").waitFor({ timeout: 60_000 });
    await expect(config.textContent()).resolves.toContain("Current stake600 ZELK");
    await shot(page, "04-registered");

    // The stake records list the registration.
    await page.getByRole("group", { name: "Mining config" }).getByRole("button", { name: "Records", exact: true }).click();
    const records = page.locator("#mining-records");
    const stakeRow = records.locator("tr[data-kind=stake]");
    for (let i = 0; i < 30 && (await stakeRow.count()) === 0; i++) {
      await records.getByRole("button", { name: "Refresh records" }).click();
      await page.waitForTimeout(1_000);
    }
    await expect(stakeRow.textContent()).resolves.toMatch(/^Stake600 ZELK.*558\.8 GiB/);
    await expect(stakeRow.textContent()).resolves.toContain("http://127.0.0.1:9090");
    await shot(page, "05-records-stake");

    // A top-up of the registered miner adds exactly what is typed; the capacity stays, on the
    // chain and in the settings, and the start stays open.
    await page.getByRole("group", { name: "Mining config" }).getByRole("button", { name: "Stake and capacity", exact: true }).click();
    const registered = (await record())?.capacity_bytes;
    const addStake = config.getByRole("spinbutton", { name: "Add stake (ZELK)" });
    await addStake.fill("100");
    await expect(config.textContent()).resolves.toContain("Stake afterwards700 ZELK");
    await config.getByRole("button", { name: "Add stake" }).click();
    await page.getByText("Staked; the miner is registered on chain.").waitFor({ timeout: 60_000 });
    await expect.poll(async () => (await record())?.stake, { timeout: 30_000 }).toBe(String(700n * OST));
    expect((await record())?.capacity_bytes).toBe(registered);
    await expect.poll(() => page.evaluate(() => window.__app.store.getState().desktop.mining.capacity)).toBe(registered);
    await expect(config.textContent()).resolves.toContain("Current stake700 ZELK");
    await expect(config.getByText(/capacity change is not on chain yet/).count()).resolves.toBe(0);
    await nav(page, "Mining");
    await expect.poll(() => page.getByRole("button", { name: "Start mining" }).isDisabled()).toBe(false);
    await nav(page, "Mining config");

    // A top-up of the whole balance leaves nothing for the fee: the chain refuses it, and the
    // notice says so in the interface's language, in either language.
    const left = await balance();
    await addStake.fill((Number(left / 10n ** 14n) / 10_000).toString());
    await config.getByRole("button", { name: "Add stake" }).click();
    const refusal = page.getByRole("status").filter({ hasText: /balance|Insufficient|insufficient/ });
    await refusal.waitFor({ timeout: 60_000 });
    await expect(refusal.textContent()).resolves.not.toMatch(/\p{Script=Han}/u);
    await shot(page, "05b-topup-refused");
    await shotZhDark(page, "05b-topup-refused");
    expect((await record())?.stake).toBe(String(700n * OST));
    await nav(page, "Mining");
    await shot(page, "05c-mining-after-refusal");
    await shotZhDark(page, "05c-mining-after-refusal");
    await nav(page, "Mining config");

    // The redemption: the dialog says nothing blocks it; the lock-up counts down.
    await page.getByRole("group", { name: "Mining config" }).getByRole("button", { name: "Stake and capacity", exact: true }).click();
    await config.getByRole("button", { name: "Redeem stake" }).click();
    const dialog = page.getByRole("dialog").filter({ hasText: "Redeem stake" });
    await dialog.waitFor({ timeout: 30_000 });
    await dialog.getByText("No data is stored, redeemable now.").waitFor();
    await expect(dialog.textContent()).resolves.toContain("Current stake700 ZELK");
    await shot(page, "06-redeem-dialog");
    await dialog.getByRole("button", { name: "Redeem and lock" }).click();
    await page.getByText("Redemption submitted; the stake returns after the lock-up").waitFor({ timeout: 60_000 });
    await expect.poll(async () => (await record())?.redeem_at_unix ?? 0, { timeout: 30_000 }).toBeGreaterThan(0);
    const lock = config.locator(".redeem-window");
    await lock.waitFor({ timeout: 40_000 });
    await expect(lock.textContent()).resolves.toMatch(/Redemption in progress…Locked\dm \d\ds/);
    await expect(config.getByRole("button", { name: "Add stake" }).isDisabled()).resolves.toBe(true);
    await shot(page, "07-locked");
    await shotZhDark(page, "07-locked");

    // After the cool-down the chain pays the stake back, and the page offers a new stake.
    await expect.poll(async () => (await balance()) > opening - 2n * OST, { timeout: 120_000, interval: 1_000 }).toBe(true);
    await config.getByText("Stake (ZELK)", { exact: true }).waitFor({ timeout: 60_000 });
    await shot(page, "08-returned");

    // Both in the records.
    await page.getByRole("group", { name: "Mining config" }).getByRole("button", { name: "Records", exact: true }).click();
    const redeemRow = records.locator("tr[data-kind=redeem]");
    for (let i = 0; i < 30 && (await redeemRow.count()) === 0; i++) {
      await records.getByRole("button", { name: "Refresh records" }).click();
      await page.waitForTimeout(1_000);
    }
    await expect(redeemRow.textContent()).resolves.toMatch(/^Redeem/);
    await shot(page, "09-records-both");
    expect(bn.pageErrors).toEqual([]);
  }, 400_000);
});
