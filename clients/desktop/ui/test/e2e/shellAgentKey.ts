// For the real-window data page test: registers on the node an agent key of the owner with the
// write_data and manage_data permissions and no spending limit, as the agent keys page would,
// gives its account funds (it signs its own transactions, and an account exists on the chain
// only once it holds some), and prints (as the last line, JSON) what the page keeps of it on
// this device.
import { ChainApi } from "../../src/chain/chainApi";
import { accountBech32 } from "../../src/chain/tx/addresses";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { msgSend } from "../../src/chain/tx/messages";
import { accountContext, submitStdTx } from "../../src/chain/tx/submit";
import { deriveStorageVaultKey } from "../../src/keys/derivation";
import { registerAgentKey } from "../../src/keychain/agentOps";
import { requireAccepted } from "../../src/keychain/txAnswer";

const MASTER_ENC_KEY = "0x" + "6b".repeat(32);
const AGENT_FUNDS_WEI = "10000000000000000000";

// Whether `holds` came true within about 20 s.
async function eventually(holds: () => Promise<boolean>): Promise<boolean> {
  for (let i = 0; i < 100; i += 1) {
    if (await holds().catch(() => false)) return true;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  return false;
}

export async function run(gateway: string, ownerKey: string): Promise<number> {
  const api = new ChainApi(gateway);
  const owner = privateKeyAddress(ownerKey);
  const registered = await registerAgentKey(api, {
    master: owner,
    masterPrivateKey: ownerKey,
    masterVaultKey: await deriveStorageVaultKey(ownerKey, owner),
    masterEncryptionPrivateKey: MASTER_ENC_KEY,
    permissions: ["write_data", "manage_data"],
    totalLimitWei: "-1",
    dailyLimitWei: "-1",
    expiresAtUnix: Math.floor(Date.now() / 1000) + 30 * 86_400,
  });
  const agentAddress = registered.agent.address;
  // The funding is the owner's next transaction: it waits for the registration's block.
  if (
    !(await eventually(async () =>
      JSON.stringify(await api.listAgentKeys(owner))
        .toLowerCase()
        .includes(agentAddress.toLowerCase()),
    ))
  ) {
    throw new Error("the agent key's registration never showed on the node");
  }
  const send = msgSend(accountBech32(owner), accountBech32(agentAddress), AGENT_FUNDS_WEI);
  requireAccepted(await submitStdTx(api, [send], ownerKey, await accountContext(api, owner), 200_000, ""), "fund agent");
  if (!(await eventually(async () => BigInt((await api.getBalance(agentAddress)).balance || "0") > 0n))) {
    throw new Error("the agent key's account never held its funds");
  }
  console.log(
    JSON.stringify({
      master: owner.toLowerCase(),
      address: agentAddress,
      name: "Uploader",
      permissions: ["write_data", "manage_data"],
      signingPrivateKey: registered.agent.signingPrivateKey,
      encryptionPrivateKey: registered.agent.encryptionPrivateKey,
    }),
  );
  return 0;
}
