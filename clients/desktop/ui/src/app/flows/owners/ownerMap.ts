// Which wallet a stored file without owner belongs to: the upload task that made it, the chain's
// list of the selected wallet's files, the intents listed for each wallet, and else the owner
// most of the other files have.
import { fallbackAssetOwner, inferredAssetOwner } from "../../../uploads/queue/intentReaders";
import type { AssetRecord } from "../../store/types";

export interface OwnerFacts {
  tasks: readonly { id: string; master: string; intentId?: string }[];
  chainAssetIntentIds: readonly string[];
  selectedAddress: string;
  // Intent ids listed for each wallet's address.
  walletIntents: Readonly<Record<string, readonly string[]>>;
  walletAddresses: readonly string[];
}

const ownerOf = (a: AssetRecord) => (typeof a.owner === "string" ? a.owner.trim() : "");

export function ownerMaps(f: OwnerFacts): { byId: Record<string, string>; byIntent: Record<string, string> } {
  const byId: Record<string, string> = {};
  const byIntent: Record<string, string> = {};
  for (const task of f.tasks) {
    if (!task.master) continue;
    byId[`asset_${task.id}`] = task.master;
    if (task.intentId) byIntent[task.intentId.toLowerCase()] = task.master;
  }
  for (const id of f.chainAssetIntentIds) if (id && f.selectedAddress) byIntent[id.toLowerCase()] = f.selectedAddress;
  for (const [address, ids] of Object.entries(f.walletIntents)) for (const id of ids) if (id && !byIntent[id.toLowerCase()]) byIntent[id.toLowerCase()] = address;
  return { byId, byIntent };
}

// The assets with every owner-less one given an owner; the same list when none lacks one.
export function assetsWithOwners(assets: readonly AssetRecord[], f: OwnerFacts): readonly AssetRecord[] {
  if (!assets.some((a) => ownerOf(a) === "")) return assets;
  const { byId, byIntent } = ownerMaps(f);
  const fallback = fallbackAssetOwner(assets.map(ownerOf), f.walletAddresses);
  return assets.map((a) => {
    if (ownerOf(a) !== "") return a;
    const file: { id?: string; intentId?: string } = { id: a.id };
    if (typeof a.intentId === "string") file.intentId = a.intentId;
    const owner = inferredAssetOwner(file, byId, byIntent) || fallback;
    return owner ? { ...a, owner } : a;
  });
}
