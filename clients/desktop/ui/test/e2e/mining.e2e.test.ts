// The mining page in headless Chromium against fakenet in node mode, driven as a person drives
// it: the miner started from the page runs as a real zelk-miner child that the test process
// starts with the arguments the desktop's native side gives it (the fake shell hands the native
// mining commands to the test, which also sends the "mining-status" events), and registers
// with its stake; its status and rewards are watched as blocks pass while a file is stored on
// it and two other miners; the vested rewards are claimed through the gateway's EVM endpoint
// (the node runs the keeper's claim); the miner is stopped, started again and killed, and the
// alert shows; the clean-up runs as a real clean-up child. Screenshots are kept in
// ZELK_E2E_OUT.
import { type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { constants, tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { ChainApi } from "../../src/chain/chainApi";
import { addressToBech32 } from "../../src/chain/tx/addresses";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { upload } from "../../src/uploads/uploadRun";
import { bytesOf, nodeUploadOptions } from "../fakenet/nodeUploadOptions";
import { portForAChild } from "../../src/testing/freePort";
import { minerBinary, spawnMiner, stopChild } from "../../src/testing/startNodeNet";
import { keySigner } from "./keySigner";
import { type BrowserNet, browserNetAvailable, pageShots, splashGone, startBrowserNet } from "./browserNet";

const OWNER_KEY = "0x" + "5c".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const UPLOADER_KEY = "0x" + "3d".repeat(32);
const UPLOADER = privateKeyAddress(UPLOADER_KEY);
const MINER_KEYS = ["0x" + "b1".repeat(32), "0x" + "b2".repeat(32)];
// The account the storage emission pool is funded from at genesis, so that epochs pay miners.
const FUNDER = privateKeyAddress("0x" + "4e".repeat(32));
const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-mining");
const TB = 1_000_000_000_000;
const E18 = 10n ** 18n;

// The desktop's native mining side, as the test process plays it: one miner child and one
// clean-up child at a time, the status records the native side answers with, and its events.
class NativeMining {
  miner: ChildProcess | null = null;
  cleanup: ChildProcess | null = null;
  log: () => string = () => "";
  cleanupLog: () => string = () => "";
  status: Record<string, unknown> = { running: false, canStop: false, logs: [] };
  cleanupStatus: Record<string, unknown> = { running: false };
  stoppedByUser = false;
  page: Page | null = null;
  readonly home = mkdtempSync(join(tmpdir(), "zelk-ui-e2e-mining-"));

  constructor(
    private readonly gateway: () => string,
    private readonly chainRpc: () => string,
  ) {}

  private emit(event: string, payload: unknown) {
    void this.page?.evaluate(([e, p]) => window.__shell!.emit(e as "mining-status", p), [event, payload] as const).catch(() => {});
  }

  private logs(): string[] {
    return this.log()
      .split("\n")
      .filter((l) => l.trim() !== "")
      .slice(-80);
  }

  async handle(command: string, args: Record<string, unknown>): Promise<unknown> {
    switch (command) {
      case "disk_free_space":
        return { freeBytes: 2 * TB, totalBytes: 4 * TB };
      case "mining_data_dir_info":
        return { blocked: false, dir: String((args.input as Record<string, unknown>)?.dataDir ?? ""), hasShards: false, owner: null, sameOwner: true };
      case "notify":
        return true;
      case "mining_status":
        return { ...this.status, logs: this.logs() };
      case "mining_cleanup_status":
        return this.cleanupStatus;
      case "mining_start":
        return this.start(args.config as Record<string, unknown>);
      case "mining_stop":
        return this.stop();
      case "mining_start_cleanup":
        return this.startCleanup(args.config as Record<string, unknown>);
      case "mining_stop_cleanup":
        if (this.cleanup) await stopChild(this.cleanup);
        return this.cleanupStatus;
      default:
        throw `unknown command ${command}`;
    }
  }

  private start(config: Record<string, unknown>) {
    const miner = minerBinary()!;
    const stakeText = String(config.stake ?? "0");
    const stakeWei = (BigInt(stakeText.split(".")[0] || "0") * E18).toString();
    const args = [
      "-gateway",
      String(config.chainUrl),
      "-addr",
      String(config.addr),
      "-data",
      String(config.dataDir),
      "-endpoint",
      String(config.endpoint),
      "-capacity",
      String(config.capacity),
      "-stake",
      stakeWei,
      "-min-free-disk",
      "0",
      // As the program starts it: a floor under the miner's own reserve (a tenth of the
      // capacity, up to 20 GiB) bounds the reserve, so the run does not depend on this machine's
      // free disk.
      "-disk-reserve",
      "1",
      "-chain-rpc",
      String(config.chainRpc || this.chainRpc()),
      "-upload-auth",
      "enforce",
      "-key-stdin",
    ];
    const { child, log } = spawnMiner(miner, args, this.home, OWNER_KEY);
    this.miner = child;
    this.log = log;
    this.stoppedByUser = false;
    this.status = {
      running: true,
      canStop: true,
      stopping: false,
      minerAddress: String(config.minerAddress),
      pid: child.pid,
      addr: config.addr,
      endpoint: config.endpoint,
      reachability: "direct",
      startedAt: Math.floor(Date.now() / 1000),
      lastExitCode: null,
      lastStopByUser: false,
    };
    child.once("exit", (code, signal) => {
      this.miner = null;
      // A child ended by a signal has the code the native side gives it: 128 and the signal's number.
      const exitCode = code ?? (signal ? 128 + constants.signals[signal] : 0);
      this.status = { ...this.status, running: false, canStop: false, stopping: false, pid: null, lastExitCode: exitCode, lastStopByUser: this.stoppedByUser };
      this.emit("mining-status", { ...this.status, logs: this.logs() });
    });
    return { ...this.status, logs: [] };
  }

  private stop() {
    if (!this.miner) return { ...this.status, logs: this.logs() };
    this.stoppedByUser = true;
    this.status = { ...this.status, stopping: true, lastStopByUser: true };
    this.miner.kill("SIGTERM");
    return { ...this.status, logs: this.logs() };
  }

  // The miner stops answering without anyone asking it to.
  async crash() {
    if (!this.miner) return;
    const child = this.miner;
    const gone = new Promise((done) => child.once("exit", done));
    child.kill("SIGKILL");
    await gone;
  }

  private startCleanup(config: Record<string, unknown>) {
    const { child, log } = spawnMiner(
      minerBinary()!,
      ["-cleanup-only", "-gateway", String(config.chainUrl), "-data", String(config.dataDir), "-cleanup-idle", "2s", "-key-stdin"],
      join(this.home, "cleanup"),
      OWNER_KEY,
    );
    mkdirSync(join(this.home, "cleanup"), { recursive: true });
    this.cleanup = child;
    this.cleanupLog = log;
    this.cleanupStatus = { running: true, stopping: false, pid: child.pid, lastExitCode: null, lastStopByUser: false };
    child.once("exit", (code) => {
      this.cleanup = null;
      this.cleanupStatus = { running: false, stopping: false, pid: null, lastExitCode: code ?? 1, lastStopByUser: false };
      this.emit("mining-cleanup-status", this.cleanupStatus);
    });
    return this.cleanupStatus;
  }

  async close() {
    if (this.miner) await stopChild(this.miner);
    if (this.cleanup) await stopChild(this.cleanup);
    rmSync(this.home, { recursive: true, force: true });
  }
}

describe.skipIf(!browserNetAvailable)("the mining page in Chromium against the node", () => {
  let bn: BrowserNet;
  let native: NativeMining;
  let port: number;
  let running: Page | null = null;

  const { shot } = pageShots(OUT);

  const signer = keySigner(OWNER_KEY);

  function storedState() {
    return {
      wallets: [{ id: "w1", name: "Main Wallet", address: OWNER, privateKey: "safe:held-by-the-native-signer", createdAt: Date.now() - 86_400_000 }],
      chainUrl: bn.net.gateway,
      testnetUrl: bn.net.gateway,
      language: "en",
      appearance: "light",
      selectedWalletId: "w1",
      mining: {
        addr: `127.0.0.1:${port}`,
        endpoint: `http://127.0.0.1:${port}`,
        dataDir: join(native.home, "data"),
        capacity: 400_000_000_000,
        stake: "500",
        p2pListen: "",
        p2pPeers: "",
        chainRpc: bn.net.chainRpc,
        minerBin: "",
      },
    };
  }

  async function openApp(): Promise<Page> {
    const page = await bn.open("app.html", "bridge=fake", async (p) => {
      await p.setViewportSize({ width: 1440, height: 1000 });
      await p.exposeFunction("__e2eSigner", signer);
      await p.exposeFunction("__e2eMining", (command: string, args: Record<string, unknown>) => native.handle(command, args));
      await p.addInitScript((state) => {
        if (sessionStorage.getItem("seeded")) return;
        sessionStorage.setItem("seeded", "1");
        localStorage.clear();
        localStorage.setItem("zelk_desktop_state_v1", JSON.stringify(state));
      }, storedState());
    });
    native.page = page;
    await splashGone(page);
    await page.getByRole("navigation").getByRole("button", { name: "Mining", exact: true }).click();
    return page;
  }

  beforeAll(async () => {
    native = new NativeMining(
      () => bn.net.gateway,
      () => bn.net.chainRpc,
    );
    port = await portForAChild();
    bn = await startBrowserNet({
      accounts: { [OWNER]: (2000n * E18).toString(), [UPLOADER]: (100_000n * E18).toString(), [FUNDER]: (2_000_000n * E18).toString() },
      minerKeys: MINER_KEYS,
      pages: ["app.html"],
      // Rewards vest at once (no daily steps), so that what an epoch paid can be claimed.
      appState: {
        storagev2: {
          params: { mining_reward_vesting_days: 0 },
          tokenomics: {
            funding_source: addressToBech32(FUNDER),
            storage_pool: (1_000_000n * E18).toString(),
            validator_pool: "0",
            foundation_pool: "0",
            retrieval_pool: "0",
            airdrop: "0",
            foundation_address: addressToBech32(FUNDER),
            retrieval_address: addressToBech32(FUNDER),
            airdrop_address: addressToBech32(FUNDER),
          },
        },
      },
    });
  }, 600_000);
  afterAll(async () => {
    await native?.close();
    await bn?.stop();
  });

  const node = (page: Page) => page.getByRole("region", { name: "Status" });
  const rewards = (page: Page) => page.getByRole("region", { name: "Rewards" });
  const detail = (page: Page, label: string) => page.locator(".detail-item", { has: page.getByText(label, { exact: true }) }).locator("strong");

  it("registers with the stake, starts the miner and shows it running", async () => {
    const page = await openApp();
    await expect.poll(() => detail(page, "Chain status").first().textContent()).toBe("Not registered");
    await shot(page, "01-stopped");
    await page.getByRole("navigation").getByRole("button", { name: "Mining config", exact: true }).click();
    await page.getByRole("button", { name: "Stake and register" }).click();
    await page.getByText("Staked; the miner is registered on chain.").waitFor({ timeout: 60_000 });
    await page.getByRole("navigation").getByRole("button", { name: "Mining", exact: true }).click();
    await expect.poll(() => detail(page, "Chain status").first().textContent(), { timeout: 30_000 }).toBe("Active");
    await node(page).getByRole("button", { name: "Start mining" }).click();
    await node(page).getByRole("heading", { name: "Mining", exact: true }).waitFor({ timeout: 30_000 });
    expect(await detail(page, "On-chain stake").first().textContent()).toBe("500 ZELK");
    expect(await detail(page, "Process ID").first().textContent()).toBe(String(native.miner?.pid));
    await page.getByRole("group", { name: "This session" }).waitFor();
    await shot(page, "02-running");
    running = page;
  });

  it("shows the proofs and rewards of stored data move as blocks pass", async () => {
    const page = running!;
    const api = new ChainApi(bn.net.gateway);
    const stored = await upload(api, { ...nodeUploadOptions(UPLOADER_KEY), fileName: "mined.bin", data: bytesOf(200_000, 5), dataShards: 4, parityShards: 2 });
    expect(stored.intentId).not.toBe("");
    await expect.poll(async () => Number(await detail(page, "Accepted proofs").first().textContent()), { timeout: 180_000, interval: 2_000 }).toBeGreaterThan(0);
    await shot(page, "03-proofs");
    await expect.poll(async () => (await rewards(page).locator(".earnings-hero .mining-hero-value").textContent()) ?? "", { timeout: 180_000, interval: 2_000 }).not.toBe("0ZELK");
    await shot(page, "04-rewards");
  });

  it("claims the vested rewards through the gateway's EVM endpoint, and the keeper pays them", async () => {
    const page = running!;
    const api = new ChainApi(bn.net.gateway);
    const before = BigInt((await api.getAccount(OWNER)).balance as string);
    const claim = rewards(page).getByRole("button", { name: "Claim rewards" });
    await expect.poll(() => claim.isEnabled(), { timeout: 60_000 }).toBe(true);
    await page.evaluate(() => document.querySelector(".vesting-bar")?.scrollIntoView({ block: "center" }));
    await shot(page, "05-claimable");
    await claim.click();
    await page.getByText(/^Claimed [0-9.]+ ZELK$/).waitFor({ timeout: 60_000 });
    const claimed = await (await fetch(`${bn.net.gateway}/miners/${OWNER}/rewards`)).json();
    expect(BigInt(claimed.total_released_wei)).toBeGreaterThan(0n);
    // The claim paid the released rewards into the wallet (less the claim's own fee).
    const after = BigInt((await api.getAccount(OWNER)).balance as string);
    expect(after + 10n ** 17n).toBeGreaterThan(before + BigInt(claimed.total_released_wei) - 10n ** 17n);
    await expect.poll(async () => (await detail(page, "Claimed").first().textContent()) ?? "", { timeout: 30_000 }).not.toBe("0 ZELK");
    await shot(page, "06-claimed");
  });

  it("stops the miner from the page, and the stopped miner is no alert", async () => {
    const page = running!;
    await node(page).getByRole("button", { name: "Stop" }).click();
    await node(page).getByRole("heading", { name: "Stopped", exact: true }).waitFor({ timeout: 30_000 });
    expect(native.miner).toBeNull();
    await expect.poll(() => page.getByRole("group", { name: "This session" }).count()).toBe(0);
    // A few monitor rounds: the user's stop raises nothing.
    await page.waitForTimeout(16_000);
    expect(await page.getByRole("img", { name: "Mining needs attention; open it to see why" }).count()).toBe(0);
    await shot(page, "07-stopped-by-user");
  });

  it("raises the alert when the miner stops answering", async () => {
    const page = running!;
    await node(page).getByRole("button", { name: "Start mining" }).click();
    await node(page).getByRole("heading", { name: "Mining", exact: true }).waitFor({ timeout: 30_000 });
    await native.crash();
    // Killed, the miner wrote nothing about why: the notice says so, its last line beside.
    await page.getByText(/^Miner process exited: it stopped unexpectedly without saying why\. Its last line: /).waitFor({ timeout: 30_000 });
    await page.getByRole("navigation").getByRole("img", { name: "Mining needs attention; open it to see why" }).waitFor({ timeout: 30_000 });
    const events = await page.evaluate(() => window.__app.store.getState().mining.events.map((e) => e.code));
    expect(events).toContain("process_exited");
    await page.evaluate(() => document.querySelector(".workspace")?.scrollTo(0, 0));
    await shot(page, "08-alert");
  });

  it("runs the clean-up as its own child once the miner is stopped", async () => {
    const page = running!;
    const card = page.getByRole("region", { name: "Shard cleanup" });
    await card.scrollIntoViewIfNeeded();
    await expect.poll(async () => (await card.locator(".detail-item strong").allTextContents()).length, { timeout: 40_000 }).toBe(2);
    await card.getByRole("button", { name: "Run cleanup only" }).click();
    await page.getByText("Cleanup started; progress goes to the run log.").waitFor({ timeout: 30_000 });
    await shot(page, "09-cleanup-running");
    await card.getByRole("button", { name: "Run cleanup only" }).waitFor({ timeout: 90_000 });
    expect(native.cleanup).toBeNull();
    expect(native.cleanupLog()).not.toBe("");
    await shot(page, "10-cleanup-done");
  });
});
