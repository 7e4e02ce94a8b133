// While the wallet page is shown, wallets that have a phrase but no seed id get one: the phrase
// is opened through the native secret store and hashed, and all new ids are stored in one state
// update. Wallets derived from one phrase share the id, which the family deletion relies on.
import { useEffect } from "react";
import { walletSeedId } from "../../../state/wallets";
import type { RootServices } from "../../services/rootServices";
import { useApp, useAppSelector } from "../../store/context";
import type { WalletRecord } from "../../store/types";
import { createRequestGuard } from "../../../ui/requestGuard";

const needsSeedId = (w: WalletRecord) => typeof w.mnemonic === "string" && w.mnemonic !== "" && !w.seedId;

// The seed ids of the wallets that need one, by wallet id; a phrase that cannot be opened is
// left for the next time.
export async function missingSeedIds(wallets: readonly WalletRecord[], reveal: NonNullable<RootServices["revealMnemonic"]>): Promise<Record<string, string>> {
  const ids: Record<string, string> = {};
  for (const wallet of wallets.filter(needsSeedId)) {
    try {
      const phrase = await reveal(wallet);
      if (phrase && phrase.trim() !== "") ids[wallet.id] = await walletSeedId(phrase);
    } catch {
      // Left without an id.
    }
  }
  return ids;
}

export function useSeedIds(): void {
  const { store, actions, services } = useApp();
  const onWallets = useAppSelector((s) => s.route.page === "wallets");
  const pending = useAppSelector((s) => s.desktop.wallets.some(needsSeedId));
  useEffect(() => {
    const reveal = services.revealMnemonic;
    if (!onWallets || !pending || !reveal) return undefined;
    const guard = createRequestGuard();
    void guard.run("seed_ids", () => missingSeedIds(store.getState().desktop.wallets, reveal), {
      onSuccess: (ids) => {
        if (Object.keys(ids).length === 0) return;
        const wallets = store.getState().desktop.wallets.map((w) => (ids[w.id] && !w.seedId ? { ...w, seedId: ids[w.id] } : w));
        actions.mergeDesktop({ wallets });
      },
    });
    return guard.invalidate;
  }, [onWallets, pending, store, actions, services]);
}
