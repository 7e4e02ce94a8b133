// The agent key that pays a wallet's uploads in the end-to-end tests, registered on the node
// beforehand as the agent keys page would register it (write and manage data over all data, a
// month, no spending limit) and funded by the owner, so that its own transactions can pay.
import type { ChainApi } from "../../src/chain/chainApi";
import { accountBech32 } from "../../src/chain/tx/addresses";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { msgSend } from "../../src/chain/tx/messages";
import { accountContext, submitStdTx } from "../../src/chain/tx/submit";
import { registerAgentKey } from "../../src/keychain/agentOps";
import { requireAccepted } from "../../src/keychain/txAnswer";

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
  // The agent key signs its own transactions: its account exists once it holds funds. The
  // funding follows the registration's block (the owner's next sequence).
  await waitFor(async () =>
    JSON.stringify(await api.listAgentKeys(owner))
      .toLowerCase()
      .includes(registered.agent.address.toLowerCase()),
  );
  const context = await accountContext(api, owner);
  requireAccepted(await submitStdTx(api, [msgSend(accountBech32(owner), accountBech32(registered.agent.address), "10000000000000000000")], ownerKey, context, 200_000, ""), "fund agent");
  await waitFor(async () => BigInt((await api.getBalance(registered.agent.address).catch(() => ({ balance: "0" }))).balance || "0") > 0n);
  return { address: registered.agent.address, signingPrivateKey: registered.agent.signingPrivateKey, encryptionPrivateKey: registered.agent.encryptionPrivateKey };
}
