// The wallet page's actions, run by the root: create a wallet from a new 12-word phrase, import
// a phrase or a private key, and claim test coins from the gateway's faucet. A new wallet is
// sealed by the native secret store before it joins the state (no store, no wallet), appended
// and selected; an import of a wallet already on the device is refused. Each action has its
// busy tag and is ignored while anything is busy. The faucet claims for the selected wallet (the
// first when none is selected, as the page shows it) in the operation queue.
import { useMemo } from "react";
import { errorPhrase } from "../../../format/errors";
import { deriveSigningKeyFromMnemonic } from "../../../keys/mnemonic";
import { generateMnemonic } from "../../../keys/mnemonicWords";
import type { WalletRecord } from "../../../state/types";
import { walletDisplayName, walletSeedId } from "../../../state/wallets";
import { tf } from "../../../texts/translate";
import { useApp } from "../../store/context";
import { selectLocale, selectedWallet } from "../../store/selectors";
import { importedKey } from "./walletImport";
import { sleep } from "../../../lib/async";
import { phrase, verbatim } from "../../../texts/phrase";
import { faucetQuota, type FaucetAnswer } from "./faucetQuota";

export const CREATE_MIN_BUSY_MS = 600;

export interface WalletActions {
  create(name: string): Promise<void>;
  importText(text: string, name: string): Promise<boolean>;
  faucet(): Promise<void>;
  // The name a wallet is shown with (`fallback` for an imported key without a name of its own).
  displayName(wallet: WalletRecord, fallback: string): string;
}

export function useWalletActions(): WalletActions {
  const { store, actions, services } = useApp();
  return useMemo(() => {
    const locale = () => selectLocale(store.getState());
    const setBusy = (busy: string) => actions.patch({ busy });
    const append = (record: WalletRecord) => {
      actions.mergeDesktop({ wallets: [...store.getState().desktop.wallets, record], selectedWalletId: record.id });
    };
    return {
      displayName: walletDisplayName,
      async create(name: string) {
        if (store.getState().busy) return;
        const started = Date.now();
        setBusy("wallet-create");
        try {
          let mnemonic: string;
          let key: { address: string; privateKey: string };
          try {
            mnemonic = generateMnemonic();
            key = deriveSigningKeyFromMnemonic(mnemonic, 0);
          } catch {
            actions.setNotice(phrase("wallet_err_mnemonic"));
            return;
          }
          const count = store.getState().desktop.wallets.length;
          const record = await services.sealing.sealWallet({
            id: `wallet_${Date.now()}`,
            name: name.trim() || tf(locale(), "wallet_default_hd", { n: count + 1 }),
            address: key.address,
            privateKey: key.privateKey,
            mnemonic,
            seedId: await walletSeedId(mnemonic),
            hdIndex: 0,
            createdAt: Date.now(),
          });
          await services.openSealedWallet(record);
          append(record);
          actions.setNotice(phrase("wallet_hd_created"));
        } catch (err) {
          actions.setNotice(errorPhrase(err, phrase("err_keyring_unavailable")));
        } finally {
          await sleep(Math.max(0, CREATE_MIN_BUSY_MS - (Date.now() - started)));
          setBusy("");
        }
      },
      async importText(text: string, name: string) {
        if (store.getState().busy) return false;
        const key = importedKey(text);
        if ("error" in key) {
          actions.setNotice(phrase(key.error));
          return false;
        }
        const wallets = store.getState().desktop.wallets;
        const held = wallets.find((w) => w.address.toLowerCase() === key.address.toLowerCase());
        if (held) {
          // The held wallet by its own name, else by the text of an imported wallet.
          const shown = walletDisplayName(held, "");
          actions.setNotice(phrase("wallet_err_import_exists", { name: shown === "" ? phrase("wallet_imported_title") : shown }));
          return false;
        }
        const count = wallets.length;
        setBusy("wallet-import");
        try {
          const record = await services.sealing.sealWallet({
            id: `wallet_${Date.now()}`,
            name: name.trim() || tf(locale(), "wallet_default_imported", { n: count + 1 }),
            address: key.address,
            privateKey: key.privateKey,
            ...(key.mnemonic ? { mnemonic: key.mnemonic, seedId: await walletSeedId(key.mnemonic), hdIndex: 0 } : {}),
            createdAt: Date.now(),
          });
          await services.openSealedWallet(record);
          append(record);
          actions.setNotice(phrase("wallet_imported"));
          return true;
        } catch (err) {
          actions.setNotice(errorPhrase(err, phrase("err_keyring_unavailable")));
          return false;
        } finally {
          setBusy("");
        }
      },
      async faucet() {
        const state = store.getState();
        const wallet = selectedWallet(state);
        if (!wallet || state.busy) return;
        setBusy("faucet");
        try {
          const answer = (await services.runUnpaid(() => state.chainApi.faucet(wallet.address))) as FaucetAnswer | null;
          actions.setNotice(phrase("faucet_ok", { ost: String(answer?.ost_amount ?? ""), quota: faucetQuota(answer) }));
          actions.patch({ statusRefresh: store.getState().statusRefresh + 1 });
        } catch (err) {
          actions.setNotice(phrase("faucet_failed", { reason: errorPhrase(err, verbatim(String(err))) }));
        } finally {
          setBusy("");
        }
      },
    };
  }, [store, actions, services]);
}
