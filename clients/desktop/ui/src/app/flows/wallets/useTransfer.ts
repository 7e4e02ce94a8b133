// A transfer of ZELK from the selected wallet to an address or a name (".zelk"/".ost", resolved
// through the network's name service), signed by the native signer, run in the operation queue
// behind the payment authorisation of its own fingerprint (sender, recipient and amount).
import { useMemo } from "react";
import { findRecipientCandidate, evmRpcUrl, resolveOnsName } from "../../../chain/evm/evm";
import { accountBech32 } from "../../../chain/tx/addresses";
import { msgSend } from "../../../chain/tx/messages";
import { accountContext, DEFAULT_GAS_LIMIT, submitStdTx } from "../../../chain/tx/submit";
import { parseOstToWei } from "../../../format/amounts";
import { describeError, friendlySendError } from "../../../format/errors";
import { requireAccepted, txHashOf } from "../../../keychain/txAnswer";
import { t } from "../../../texts/translate";
import { useApp } from "../../store/context";
import { selectLocale } from "../../store/selectors";

export function transferFingerprint(from: string, to: string, wei: string): string {
  return `send:${from.toLowerCase()}:${to.toLowerCase()}:${wei}`;
}

// The address a recipient text names: an address found in it, or the name it holds resolved.
export async function recipientAddress(text: string, resolve: (name: string) => Promise<string | undefined>): Promise<string | undefined> {
  const candidate = findRecipientCandidate(text.trim());
  if (!candidate) return undefined;
  return candidate.isName ? resolve(candidate.text) : candidate.text;
}

export function useTransfer(): { send(to: string, amount: string): Promise<boolean> } {
  const { store, actions, services } = useApp();
  return useMemo(
    () => ({
      async send(toText: string, amountText: string) {
        const state = store.getState();
        const locale = selectLocale(state);
        const wallet = state.desktop.wallets.find((w) => w.id === state.desktop.selectedWalletId) ?? state.desktop.wallets[0];
        if (!wallet || state.busy) return false;
        const to = await recipientAddress(toText, (name) => resolveOnsName(evmRpcUrl(state.desktop.chainUrl), name, state.desktop.network));
        if (!to) {
          actions.setNotice(t(locale, "transfer_bad_address"));
          return false;
        }
        const wei = parseOstToWei(amountText.trim());
        if (wei === null) {
          actions.setNotice(t(locale, "wallet_err_amount"));
          return false;
        }
        actions.patch({ busy: "send" });
        try {
          const signer = await services.txSigner(wallet.address);
          if (!signer) throw new Error("keyring_locked");
          const api = state.chainApi;
          const answer = await services.runPaid(transferFingerprint(wallet.address, to, wei), async () =>
            requireAccepted(await submitStdTx(api, [msgSend(accountBech32(wallet.address), accountBech32(to), wei)], signer, await accountContext(api, wallet.address), DEFAULT_GAS_LIMIT, ""), "send"),
          );
          actions.setNotice(`${t(locale, "wallet_send_ok")} · ${txHashOf(answer)}`);
          return true;
        } catch (err) {
          const text = describeError(err, locale);
          actions.setNotice(friendlySendError(text, locale) || text);
          return false;
        } finally {
          actions.patch({ busy: "" });
        }
      },
    }),
    [store, actions, services],
  );
}
