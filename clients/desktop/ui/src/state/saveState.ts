import { STORAGE_KEY } from "./defaults";
import { SealingError, encryptAgentSecrets, encryptWalletKeys, sealAssetRecord, secretStoreAvailable } from "./sealing";
import { noteKeptStateChanged } from "./keptState";
import { writeKey } from "./storage";
import type { AssetRecord, DesktopState } from "./types";

// Writes the state document with every secret sealed. Without the native secret store nothing
// is written, even when nothing needs sealing, and a failure while sealing leaves the stored
// document as it was: a secret never reaches storage in plain text.
export async function saveState(state: DesktopState): Promise<void> {
  if (!(await secretStoreAvailable())) throw new SealingError("keyring_unavailable");
  const wallets = await encryptWalletKeys(state.wallets);
  const agentSecrets = await encryptAgentSecrets(state.agentSecrets);
  const assets: AssetRecord[] = [];
  for (const asset of state.assets) assets.push(await sealAssetRecord(asset));
  writeKey(STORAGE_KEY, JSON.stringify({ ...state, wallets, agentSecrets, assets }));
  noteKeptStateChanged();
}
