// The wallet list's edits, run by the root: a phrase's next address, a new name, and the
// deletion of one wallet or a seed's whole family (proposed to the frame's confirmation, which
// removes them). A derived wallet is sealed before it joins the state, appended and selected.
import { useMemo } from "react";
import { errorPhrase } from "../../../format/errors";
import { deriveSigningKeyFromMnemonic } from "../../../keys/mnemonic";
import { walletSeedId } from "../../../state/wallets";
import { tf } from "../../../texts/translate";
import { useApp } from "../../store/context";
import { selectLocale } from "../../store/selectors";
import { firstFreeDerivation, nextSubIndex } from "./walletDerivation";
import { phrase } from "../../../texts/phrase";

export interface WalletEdits {
  derive(walletId: string): Promise<void>;
  rename(walletId: string, name: string): void;
  remove(walletId: string): void;
  removeFamily(walletId: string): void;
}

export function useWalletEdits(): WalletEdits {
  const { store, actions, services } = useApp();
  return useMemo(() => {
    const locale = () => selectLocale(store.getState());
    return {
      async derive(walletId: string) {
        const state = store.getState();
        const wallet = state.desktop.wallets.find((w) => w.id === walletId);
        if (!wallet || state.busy) return;
        actions.setBusy("wallet-derive");
        try {
          const mnemonic = await services.sealing.revealMnemonic(wallet);
          if (!mnemonic) {
            actions.setNotice(phrase("hd_err_no_mnemonic"));
            return;
          }
          const seedId = typeof wallet.seedId === "string" && wallet.seedId !== "" ? wallet.seedId : await walletSeedId(mnemonic);
          const wallets = store.getState().desktop.wallets;
          const family = wallets.map((w) => (w.id === wallet.id ? { ...w, seedId } : w));
          let found;
          try {
            found = firstFreeDerivation(
              nextSubIndex(family, seedId),
              wallets.map((w) => w.address),
              (i) => deriveSigningKeyFromMnemonic(mnemonic, i),
            );
          } catch {
            found = null;
          }
          if (!found) {
            actions.setNotice(phrase("wallet_err_mnemonic"));
            return;
          }
          const name = tf(locale(), "wallet_sub_name", { n: found.index });
          const record = await services.sealing.sealWallet({
            id: `wallet_${Date.now()}`,
            name,
            address: found.address,
            privateKey: found.privateKey,
            mnemonic,
            seedId,
            hdIndex: found.index,
            createdAt: Date.now(),
          });
          await services.openSealedWallet(record);
          // The head keeps the seed id it was grouped by, so the family stays one.
          const now = store.getState().desktop.wallets.map((w) => (w.id === wallet.id && w.seedId !== seedId ? { ...w, seedId } : w));
          actions.mergeDesktop({ wallets: [...now, record], selectedWalletId: record.id });
          actions.setNotice(phrase("wallet_sub_created", { name }));
        } catch (err) {
          actions.setNotice(errorPhrase(err, phrase("err_keyring_unavailable")));
        } finally {
          actions.setBusy("");
        }
      },
      rename(walletId: string, name: string) {
        const trimmed = name.trim();
        const wallets = store.getState().desktop.wallets;
        if (trimmed === "" || !wallets.some((w) => w.id === walletId)) return;
        actions.mergeDesktop({ wallets: wallets.map((w) => (w.id === walletId ? { ...w, name: trimmed } : w)) });
        actions.setNotice(phrase("wallet_renamed"));
      },
      remove: (walletId: string) => actions.proposeWalletDeletion(walletId, false),
      removeFamily: (walletId: string) => actions.proposeWalletDeletion(walletId, true),
    };
  }, [store, actions]);
}
