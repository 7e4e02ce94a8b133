// For the real-window data page test: registers on the node an agent key of the owner with the
// write_data and manage_data permissions and no spending limit, as the agent keys page would, and prints (as the last
// line, JSON) what the page keeps of it on this device.
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { deriveStorageVaultKey } from "../../src/keys/derivation";
import { registerAgentKey } from "../../src/keychain/agentOps";

const MASTER_ENC_KEY = "0x" + "6b".repeat(32);

export async function run(gateway: string, ownerKey: string): Promise<number> {
  const owner = privateKeyAddress(ownerKey);
  const registered = await registerAgentKey(new ChainApi(gateway), {
    master: owner,
    masterPrivateKey: ownerKey,
    masterVaultKey: await deriveStorageVaultKey(ownerKey, owner),
    masterEncryptionPrivateKey: MASTER_ENC_KEY,
    permissions: ["write_data", "manage_data"],
    totalLimitWei: "-1",
    dailyLimitWei: "-1",
    expiresAtUnix: Math.floor(Date.now() / 1000) + 30 * 86_400,
  });
  console.log(
    JSON.stringify({
      master: owner.toLowerCase(),
      address: registered.agent.address,
      name: "Uploader",
      permissions: ["write_data", "manage_data"],
      signingPrivateKey: registered.agent.signingPrivateKey,
      encryptionPrivateKey: registered.agent.encryptionPrivateKey,
    }),
  );
  return 0;
}
