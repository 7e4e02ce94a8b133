// A file's data key for the selected wallet: the key this device stored with the file, else one
// recovered from the chain's envelopes (with the wallet's vault key for the gateway, its ECDH
// through the native signer, the chain id and the wallet's agent keys), else the older owner
// envelope under the wallet's legacy vault key. Without a wallet there is nothing to recover.
import type { ChainApi } from "../../../chain/chainApi";
import { toBase64 } from "../../../keys/keyBytes";
import { recoverDataKey, recoverOwnerDataKeyBase64, type AgentKeyRecordForRecovery } from "../../../keys/recoverDataKey";
import type { RootServices } from "../../services/rootServices";
import type { AssetRecord, WalletRecord } from "../../store/types";

export const NO_WALLET_FOR_RECOVERY = "err_unknown";

export interface DataKeyRecoveryContext {
  api: ChainApi;
  wallet: Pick<WalletRecord, "address"> | null;
  chainUrl: string;
  // The chain id the gateway's status names ("" when none is known).
  chainId: string;
  assets: readonly AssetRecord[];
  services: Pick<RootServices, "vaultKey" | "legacyVaultKey" | "ecdhProvider">;
}

const lower = (v: unknown) => (typeof v === "string" ? v.trim().toLowerCase() : "");

export function storedDataKey(assets: readonly AssetRecord[], intentId: string): string {
  const id = lower(intentId);
  const asset = assets.find((a) => id !== "" && lower(a.intentId) === id && typeof a.dataKeyBase64 === "string" && a.dataKeyBase64 !== "");
  return asset?.dataKeyBase64 ?? "";
}

async function agentKeysOf(api: ChainApi, address: string): Promise<AgentKeyRecordForRecovery[]> {
  try {
    const keys = ((await api.listAgentKeys(address)) as { keys?: unknown } | null)?.keys;
    return Array.isArray(keys) ? (keys.filter((k) => k !== null && typeof k === "object") as AgentKeyRecordForRecovery[]) : [];
  } catch {
    return [];
  }
}

export async function recoverIntentDataKeyBase64(c: DataKeyRecoveryContext, intentId: string): Promise<string> {
  const stored = storedDataKey(c.assets, intentId);
  if (stored !== "") return stored;
  const address = c.wallet?.address ?? "";
  if (address === "") throw new Error(NO_WALLET_FOR_RECOVERY);
  if (c.chainId !== "") {
    try {
      const vault = (await c.services.vaultKey?.(address, c.chainUrl)) ?? null;
      const ecdh = c.services.ecdhProvider?.(address) ?? null;
      const options: Parameters<typeof recoverDataKey>[2] = { masterAddress: address, chainId: c.chainId, agentKeys: await agentKeysOf(c.api, address) };
      if (vault) options.masterVaultKey = vault;
      if (ecdh) options.ecdhSharedSecret = ecdh;
      const key = await recoverDataKey(c.api, intentId, options);
      if (key) return toBase64(key);
    } catch {
      // The older owner envelope may still open.
    }
  }
  const legacy = (await c.services.legacyVaultKey?.(address)) ?? null;
  return recoverOwnerDataKeyBase64(c.api, intentId, address, "", legacy ?? undefined);
}
