// @vitest-environment node
// Agent keys end to end over loopback: keys registered through the interface's registration
// (the agent keys page's form check, then the signed registration) on fakenet's node mode, their
// allowances read back as the page reads them and shown with the page's "left" figures, and
// uploads signed by an agent key against three real miners: the key only signs, the fees and
// the storage are paid from the owner's account, what the upload cost counts against the key's
// limit, and an upload beyond the key's total limit is refused by the chain.
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { formatWeiOst } from "../../src/format/amounts";
import { registerAgentKey } from "../../src/keychain/agentOps";
import { type AgentKeyRecord, type Allowance, fetchAllowance, parseAgentKeyList } from "../../src/keys/agentRecords";
import { checkCreation, dailyText, remainingText } from "../../src/pages/agentkeys/agentKeysModel";
import { upload } from "../../src/uploads/uploadRun";
import { EVM_CHAIN_ID, bytesOf, nodeUploadOptions } from "./nodeUploadOptions";
import { fakenetBinary } from "../../src/testing/startFakenet";
import { minerBinary, type NodeNet, startNodeNet } from "../../src/testing/startNodeNet";

const OWNER_KEY = "0x" + "4d".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const MASTER_ENC_KEY = "0x" + "4e".repeat(32);
const MINER_KEYS = ["0x" + "91".repeat(32), "0x" + "92".repeat(32), "0x" + "93".repeat(32)];
const OST = 10n ** 18n;
const LONG = { timeout: 120_000 };

const available = fakenetBinary() !== undefined && minerBinary() !== undefined;

interface Registered {
  address: string;
  signingPrivateKey: string;
}

describe.skipIf(!available)("agent keys against the node mode and three real miners", () => {
  let net: NodeNet;
  let api: ChainApi;
  beforeAll(async () => {
    net = await startNodeNet({ accounts: { [OWNER]: "1000000000000000000000000" }, minerKeys: MINER_KEYS, blockInterval: "100ms" });
    api = new ChainApi(net.gateway);
  }, 90_000);
  afterAll(async () => {
    await net?.stop();
  });

  // A key registered as the page registers it, with the quotas typed in ZELK.
  async function register(total: string, daily: string): Promise<Registered> {
    const check = checkCreation("en", true, { permissions: ["write_data", "manage_data"], days: "30", dailyLimit: daily, totalLimit: total, allData: true, selected: [] });
    if (!check.ok) throw new Error(check.text);
    const { agent } = await registerAgentKey(api, {
      master: OWNER,
      masterPrivateKey: OWNER_KEY,
      masterEncryptionPrivateKey: MASTER_ENC_KEY,
      permissions: check.permissions,
      expiresAtUnix: Math.floor(Date.now() / 1000) + check.days * 86_400,
      totalLimitWei: check.totalWei,
      dailyLimitWei: check.dailyWei,
      dataScope: check.scope,
    });
    await listed(agent.address);
    return { address: agent.address, signingPrivateKey: agent.signingPrivateKey };
  }

  // The key's row as the page reads it, once the list holds it, and its allowance.
  async function listed(address: string): Promise<{ key: AgentKeyRecord; allowance: Allowance }> {
    for (let i = 0; i < 100; i++) {
      const key = parseAgentKeyList(await api.listAgentKeys(OWNER)).find((k) => k.agentAddress.toLowerCase() === address.toLowerCase());
      if (key) return { key, allowance: await fetchAllowance(net.gateway, key.agentAddress) };
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`agent key ${address} was never listed`);
  }

  const balance = async (address: string) => BigInt((await api.getBalance(address).catch(() => ({ balance: "0" }))).balance || "0");

  const agentUpload = (agent: Registered, name: string, seed: number) =>
    upload(api, {
      ...nodeUploadOptions(OWNER_KEY),
      owner: undefined,
      agent: { privateKey: agent.signingPrivateKey, agentAddress: agent.address },
      uploadAuth: { privateKey: agent.signingPrivateKey, evmChainId: EVM_CHAIN_ID },
      fileName: name,
      data: bytesOf(3000, seed),
      dataShards: 4,
      parityShards: 2,
    });

  it.each([
    ["-1", "-1", "Unlimited", "Unlimited"],
    ["100", "100", "100 ZELK", "100 ZELK"],
    ["0", "-1", "0 ZELK", "Unlimited"],
  ])("a key registered with total %s and daily %s shows %s and %s left", async (total, daily, totalLeft, dailyLeft) => {
    const agent = await register(total, daily);
    const { key, allowance } = await listed(agent.address);
    const typedWei = (text: string) => (text === "-1" ? "-1" : (BigInt(text) * OST).toString());
    expect(allowance).toMatchObject({ totalLimit: typedWei(total), dailyLimit: typedWei(daily), totalUsed: "0", dailyUsed: "0" });
    expect(remainingText("en", key, allowance)).toBe(totalLeft);
    expect(dailyText("en", key, allowance)).toBe(dailyLeft);
  });

  it.each([
    ["an unlimited key", "-1", "Unlimited"],
    ["a key limited to 100 ZELK", "100", ""],
  ])("an upload signed by %s is paid from the owner's account", LONG, async (_name, limit, shownLeft) => {
    const agent = await register(limit, limit);
    const ownerBefore = await balance(OWNER);
    const result = await agentUpload(agent, `agent-${limit}.bin`, limit.length);
    expect(result.dealId).not.toBe("");
    // The agent key holds nothing and paid nothing: the owner paid the fees and the storage.
    expect(await balance(agent.address)).toBe(0n);
    expect(await balance(OWNER)).toBeLessThan(ownerBefore);
    const { key, allowance } = await listed(agent.address);
    const used = BigInt(allowance.totalUsed);
    expect(used).toBeGreaterThan(0n);
    // The page's figures after the use: what is left of the limit, in ZELK.
    expect(remainingText("en", key, allowance)).toBe(shownLeft || `${formatWeiOst((BigInt(limit) * OST - used).toString())} ZELK`);
  });

  it("an upload beyond the key's total limit is refused with the chain's refusal", LONG, async () => {
    // A total that pays the creation's fee (453,750 gas at 47,619,047,620 wei, about 0.0216
    // ZELK), but not the service fees and storage of the file on top.
    const agent = await register("0.03", "-1");
    await expect(agentUpload(agent, "too-dear.bin", 9)).rejects.toThrow("total limit exceeded");
    expect(await balance(agent.address)).toBe(0n);
  });
});
