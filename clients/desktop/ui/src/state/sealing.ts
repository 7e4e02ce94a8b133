import { desktopBridge } from "../bridge/install";
import type { AgentSecretRecord, AssetRecord, WalletRecord } from "./types";
import { SAFE_PREFIX, SealingError } from "./sealedValue";

export { SAFE_PREFIX, SealingError };

// True when the native secret store can seal values now.
export async function secretStoreAvailable(): Promise<boolean> {
  const bridge = desktopBridge();
  if (!bridge) return false;
  try {
    return (await bridge.safeStorageAvailable()) === true;
  } catch {
    return false;
  }
}

// Seals one value. Empty values and values already sealed are left as they are, so nothing is
// ever sealed twice. Fails when the store is missing or gives no answer.
export async function sealValue(value: string | undefined): Promise<string | undefined> {
  if (!value || value.startsWith(SAFE_PREFIX)) return value;
  const bridge = desktopBridge();
  if (!bridge) throw new SealingError("keyring_unavailable");
  const sealed = await bridge.encryptSecret(value);
  if (typeof sealed !== "string" || sealed === "") throw new SealingError("keyring_encrypt_failed");
  return SAFE_PREFIX + sealed;
}

export async function encryptWalletRecord(wallet: WalletRecord): Promise<WalletRecord> {
  const sealed: WalletRecord = { ...wallet, privateKey: (await sealValue(wallet.privateKey)) ?? "" };
  if (wallet.mnemonic !== undefined) sealed.mnemonic = await sealValue(wallet.mnemonic);
  return sealed;
}

export async function encryptWalletKeys(wallets: readonly WalletRecord[]): Promise<WalletRecord[]> {
  const out: WalletRecord[] = [];
  for (const wallet of wallets) out.push(await encryptWalletRecord(wallet));
  return out;
}

export async function encryptAgentSecrets(records: readonly AgentSecretRecord[]): Promise<AgentSecretRecord[]> {
  if (!desktopBridge()) return [...records];
  if (!(await secretStoreAvailable())) throw new SealingError("keyring_unavailable");
  const out: AgentSecretRecord[] = [];
  for (const record of records) {
    out.push({
      ...record,
      signingPrivateKey: (await sealValue(record.signingPrivateKey)) ?? "",
      encryptionPrivateKey: (await sealValue(record.encryptionPrivateKey)) ?? "",
    });
  }
  return out;
}

// A file record at rest: its data key and access code sealed together into `secrets`.
export async function sealAssetRecord(asset: AssetRecord): Promise<AssetRecord> {
  if (!asset.dataKeyBase64 && !asset.accessCode) return asset;
  const { dataKeyBase64, accessCode, ...rest } = asset;
  const secrets = await sealValue(JSON.stringify({ dataKeyBase64, accessCode }));
  return { ...rest, secrets };
}

// The plain text of a sealed value, or null when it cannot be opened.
export async function decryptSecretField(value: string): Promise<string | null> {
  const bridge = desktopBridge();
  if (!bridge || !value.startsWith(SAFE_PREFIX)) return null;
  try {
    const plain = await bridge.decryptSecret(value.slice(SAFE_PREFIX.length));
    return typeof plain === "string" && plain !== "" ? plain : null;
  } catch {
    return null;
  }
}

export async function revealMnemonic(wallet: Pick<WalletRecord, "mnemonic">): Promise<string | null> {
  const mnemonic = wallet.mnemonic;
  if (!mnemonic) return null;
  return mnemonic.startsWith(SAFE_PREFIX) ? decryptSecretField(mnemonic) : mnemonic;
}

// File records with their sealed secrets opened where the store can; a record that cannot be
// opened stays as it is.
export async function loadAssets(assets: readonly AssetRecord[]): Promise<AssetRecord[]> {
  if (assets.length === 0) return [];
  if (!(await secretStoreAvailable())) return [...assets];
  const out: AssetRecord[] = [];
  for (const asset of assets) {
    if (typeof asset.secrets !== "string" || !asset.secrets.startsWith(SAFE_PREFIX)) {
      out.push(asset);
      continue;
    }
    const plain = await decryptSecretField(asset.secrets);
    let fields: unknown = null;
    try {
      fields = plain === null ? null : JSON.parse(plain);
    } catch {
      fields = null;
    }
    if (fields === null || typeof fields !== "object" || Array.isArray(fields)) {
      out.push(asset);
      continue;
    }
    const { secrets: _opened, ...rest } = asset;
    out.push({ ...rest, ...(fields as Record<string, unknown>) } as AssetRecord);
  }
  return out;
}
