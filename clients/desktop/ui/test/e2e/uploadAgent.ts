// The agent key that signs a wallet's uploads in the end-to-end tests, registered on the node
// beforehand as the agent keys page would register it (write and manage data over all data, a
// month, no spending limit). Its own account holds nothing: the owner pays its fees through the
// allowances granted to it.
import type { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { registerAgentKey } from "../../src/keychain/agentOps";

export interface UploadAgent {
  address: string;
  signingPrivateKey: string;
  encryptionPrivateKey: string;
}

const waitFor = async (holds: () => Promise<boolean>) => {
  for (let i = 0; i < 100 && !(await holds()); i += 1) await new Promise((resolve) => setTimeout(resolve, 200));
};

export async function registerUploadAgent(api: ChainApi, ownerKey: string, vault: Uint8Array, masterEncryptionKey: string): Promise<UploadAgent> {
  const owner = privateKeyAddress(ownerKey);
  const registered = await registerAgentKey(api, {
    master: owner,
    masterPrivateKey: ownerKey,
    masterVaultKey: vault,
    masterEncryptionPrivateKey: masterEncryptionKey,
    permissions: ["write_data", "manage_data"],
    // A grant over all data, as the agent keys page gives with "all data": private uploads
    // publish their read keys under it.
    dataScope: [],
    expiresAtUnix: Math.floor(Date.now() / 1000) + 30 * 86_400,
    totalLimitWei: "-1",
    dailyLimitWei: "-1",
  });
  // The key is in use once the registration's block lists it.
  await waitFor(async () =>
    JSON.stringify(await api.listAgentKeys(owner))
      .toLowerCase()
      .includes(registered.agent.address.toLowerCase()),
  );
  return { address: registered.agent.address, signingPrivateKey: registered.agent.signingPrivateKey, encryptionPrivateKey: registered.agent.encryptionPrivateKey };
}
