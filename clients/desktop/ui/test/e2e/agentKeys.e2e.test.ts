// The agent keys page in headless Chromium against fakenet in node mode and three real zelk-miner
// daemons, on the fake shell: a person creates a key with -1 (unlimited) typed for both quotas
// and one with 100 ZELK for both, and each row shows what is left as the chain holds it; a key
// that uploaded a file (registered and used by the test process, its account holding nothing)
// shows what the upload used and what is left, and the owner paid for it. The wallet's key and
// its encryption key stay in the test process, as they stay in the desktop's native signer.
// Screenshots are kept in ZELK_E2E_OUT.
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { bytesToHexString } from "../../src/encoding/hex";
import { formatWeiOst } from "../../src/format/amounts";
import { encryptionPublicKeyFromPrivateKey } from "../../src/keys/curve";
import { deriveStorageVaultKey } from "../../src/keys/derivation";
import { fetchAllowance } from "../../src/keys/agentRecords";
import { registerAgentKey } from "../../src/keychain/agentOps";
import { upload } from "../../src/uploads/uploadRun";
import { EVM_CHAIN_ID, bytesOf, nodeUploadOptions } from "../fakenet/nodeUploadOptions";
import { keySigner } from "./keySigner";
import { type BrowserNet, browserNetAvailable, openSeededApp, pageShots, startBrowserNet } from "./browserNet";

const OWNER_KEY = "0x" + "8d".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const MASTER_ENC_KEY = "0x" + "8e".repeat(32);
const MINER_KEYS = ["0x" + "b1".repeat(32), "0x" + "b2".repeat(32), "0x" + "b3".repeat(32)];
const OST = 10n ** 18n;
const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-agent-keys");

describe.skipIf(!browserNetAvailable)("the agent keys page in Chromium against the node", () => {
  let bn: BrowserNet;
  let api: ChainApi;
  let vaultHex = "";
  const { shot, shotZhDark } = pageShots(OUT);

  // The native signer: the wallet's key, vault key and encryption public key.
  const walletSigner = keySigner(OWNER_KEY, () => vaultHex);
  const signer = async (command: string, args: Record<string, unknown>) =>
    command === "signer_encryption_public_key" && String(args.address ?? "").toLowerCase() === OWNER.toLowerCase()
      ? encryptionPublicKeyFromPrivateKey(MASTER_ENC_KEY).compressed
      : walletSigner(command, args);

  const state = () => ({
    wallets: [{ id: "w1", name: "Main Wallet", address: OWNER, privateKey: "safe:held-by-the-native-signer", createdAt: Date.now() - 86_400_000 }],
    assets: [],
    chainUrl: bn.net.gateway,
    testnetUrl: bn.net.gateway,
    language: "en",
    appearance: "light",
    selectedWalletId: "w1",
  });

  async function openKeys(): Promise<Page> {
    const page = await openSeededApp(bn, state(), signer);
    await page.getByRole("navigation").getByRole("button", { name: "Agent Key", exact: true }).click();
    return page;
  }

  const row = (page: Page, address: string) => page.locator(`[data-agent="${address.toLowerCase()}"]`);
  const field = async (page: Page, address: string, name: string) => (await row(page, address).locator(`[data-field=${name}]`).textContent())?.trim();

  // Creates a key from the page's form with the two quotas typed as given; its address.
  async function create(page: Page, name: string, total: string, daily: string): Promise<string> {
    const before = await page.locator("[data-agent]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-agent")));
    await page.getByRole("button", { name: "New Agent Key", exact: true }).click();
    await page.getByRole("textbox", { name: "Name", exact: true }).fill(name);
    await page.getByRole("textbox", { name: "Total quota (ZELK; -1 = unlimited, 0 = deny)" }).fill(total);
    await page.getByRole("textbox", { name: "Daily limit (ZELK; -1 = unlimited, 0 = deny)" }).fill(daily);
    await shot(page, `form-${name}`);
    await page.getByRole("button", { name: "Create Agent Key", exact: true }).click();
    const done = page.getByRole("dialog").filter({ hasText: "Agent Key registered" });
    await done.waitFor({ timeout: 60_000 });
    await done.getByRole("button", { name: "I have saved it" }).click();
    // The chain's record reaches the list with the block; the person refreshes until it shows.
    await expect
      .poll(
        async () => {
          await page.getByRole("button", { name: "Refresh", exact: true }).click();
          await page.waitForTimeout(300);
          return page.locator("[data-agent]").count();
        },
        { timeout: 30_000 },
      )
      .toBe(before.length + 1);
    const after = await page.locator("[data-agent]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-agent")));
    return after.find((a) => !before.includes(a))!;
  }

  beforeAll(async () => {
    bn = await startBrowserNet({ accounts: { [OWNER]: String(100_000n * OST) }, minerKeys: MINER_KEYS, pages: ["app.html"] });
    api = new ChainApi(bn.net.gateway);
    vaultHex = bytesToHexString(await deriveStorageVaultKey(OWNER_KEY, OWNER));
  }, 600_000);

  afterAll(async () => {
    await bn?.stop();
  });

  it("a key created with -1 for both quotas is unlimited, one with 100 has 100 ZELK left", async () => {
    const page = await openKeys();
    const unlimited = await create(page, "Unlimited uploads", "-1", "-1");
    await expect.poll(() => field(page, unlimited, "remaining"), { timeout: 30_000 }).toBe("Unlimited");
    expect(await field(page, unlimited, "daily")).toBe("Unlimited");
    const capped = await create(page, "Capped", "100", "100");
    await expect.poll(() => field(page, capped, "remaining"), { timeout: 30_000 }).toBe("100 ZELK");
    expect(await field(page, capped, "daily")).toBe("100 ZELK");
    await shot(page, "keys-created");
    await shotZhDark(page, "keys-created");
    await page.close();
  });

  it("a key that uploaded a file shows what it used and what is left, and the owner paid", async () => {
    const { agent } = await registerAgentKey(api, {
      master: OWNER,
      masterPrivateKey: OWNER_KEY,
      masterEncryptionPrivateKey: MASTER_ENC_KEY,
      permissions: ["write_data", "manage_data"],
      expiresAtUnix: Math.floor(Date.now() / 1000) + 30 * 86_400,
      totalLimitWei: String(100n * OST),
      dailyLimitWei: "-1",
      dataScope: [],
    });
    const balance = async (address: string) => BigInt((await api.getBalance(address).catch(() => ({ balance: "0" }))).balance || "0");
    await expect.poll(() => api.listAgentKeys(OWNER).then((list) => JSON.stringify(list).toLowerCase().includes(agent.address.toLowerCase())), { timeout: 30_000 }).toBe(true);
    const ownerBefore = await balance(OWNER);
    const result = await upload(api, {
      ...nodeUploadOptions(OWNER_KEY),
      owner: undefined,
      agent: { privateKey: agent.signingPrivateKey, agentAddress: agent.address },
      uploadAuth: { privateKey: agent.signingPrivateKey, evmChainId: EVM_CHAIN_ID },
      fileName: "agent-notes.bin",
      data: bytesOf(5000, 21),
      dataShards: 4,
      parityShards: 2,
    });
    expect(result.dealId).not.toBe("");
    expect(await balance(agent.address)).toBe(0n);
    expect(await balance(OWNER)).toBeLessThan(ownerBefore);
    const used = BigInt((await fetchAllowance(bn.net.gateway, agent.address)).totalUsed);
    expect(used).toBeGreaterThan(0n);

    const page = await openKeys();
    const shown = agent.address.toLowerCase();
    await row(page, shown).waitFor({ timeout: 30_000 });
    await expect.poll(() => field(page, shown, "remaining"), { timeout: 30_000 }).toBe(`${formatWeiOst((100n * OST - used).toString())} ZELK`);
    expect(await field(page, shown, "used")).toBe(`${formatWeiOst(used.toString())} ZELK`);
    expect(await field(page, shown, "daily")).toBe("Unlimited");
    await row(page, shown).scrollIntoViewIfNeeded();
    await shot(page, "key-after-upload");
    await page.close();
  });
});
