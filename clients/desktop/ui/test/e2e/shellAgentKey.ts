// For the real-window data page test: registers on the node an agent key of the owner with the
// write_data and manage_data permissions and no spending limit, as the agent keys page would
// (its account holds nothing: the owner pays its fees through the allowances granted to it),
// and prints (as the last line, JSON) what the page keeps of it on this device.
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { deriveStorageVaultKey } from "../../src/keys/derivation";
import { registerAgentKey } from "../../src/keychain/agentOps";

const MASTER_ENC_KEY = "0x" + "6b".repeat(32);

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
  // The key is in use once the registration's block lists it.
  if (
    !(await eventually(async () =>
      JSON.stringify(await api.listAgentKeys(owner))
        .toLowerCase()
        .includes(agentAddress.toLowerCase()),
    ))
  ) {
    throw new Error("the agent key's registration never showed on the node");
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
