// Which wallet a stored file belongs to: the owner recorded for it, else the one its intent's
// owner or the other files suggest; a file is shown to its owner only.

// A file without owner is every wallet's; one with an owner is shown to that wallet only.
export function assetVisibleTo(fileOwner: string | undefined | null, wallet: string | undefined | null): boolean {
  const owner = (fileOwner ?? "").trim();
  if (owner === "") return true;
  const address = (wallet ?? "").trim();
  return address !== "" && owner.toLowerCase() === address.toLowerCase();
}

export function inferredAssetOwner(file: { id?: string; intentId?: string }, ownerById: Readonly<Record<string, string>>, ownerByIntent: Readonly<Record<string, string>>): string {
  const byId = file.id ? ownerById[file.id] : undefined;
  if (byId) return byId;
  const byIntent = file.intentId ? ownerByIntent[file.intentId.toLowerCase()] : undefined;
  return byIntent ?? "";
}

// The owner seen most often among the known ones (the first seen wins a tie, spelt as first
// seen); without known owners the first wallet.
export function fallbackAssetOwner(knownOwners: readonly (string | undefined | null)[], walletAddresses: readonly string[]): string {
  const counts = new Map<string, { spelling: string; count: number; first: number }>();
  knownOwners.forEach((raw, at) => {
    const owner = (raw ?? "").trim();
    if (owner === "") return;
    const key = owner.toLowerCase();
    const entry = counts.get(key);
    if (entry) entry.count += 1;
    else counts.set(key, { spelling: owner, count: 1, first: at });
  });
  let best: { spelling: string; count: number; first: number } | undefined;
  for (const entry of counts.values()) if (!best || entry.count > best.count) best = entry;
  if (best) return best.spelling;
  return (walletAddresses[0] ?? "").trim();
}
