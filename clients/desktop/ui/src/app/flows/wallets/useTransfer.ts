// Transfers from the selected wallet: ZELK as one chain bank transfer signed by the native signer
// and broadcast through the gateway, or an ERC-20 token as a legacy EVM transaction sent to the
// gateway's EVM endpoint. Each runs in the single operation queue behind the payment
// authorisation of its own fingerprint, which is checked again inside the operation. A transfer
// that went out adds its payee to the address book and records a sent-transfer notification;
// the result is what the result dialog shows.
import { useMemo } from "react";
import { asObject } from "../../../chain/answers";
import { forgetWalletOverviews } from "../../../chain/overviews";
import { evmRpcUrl, readErc20Balance, resolveOnsName, sendErc20TransferWithSigner } from "../../../chain/evm/evm";
import { accountBech32 } from "../../../chain/tx/addresses";
import { msgSend } from "../../../chain/tx/messages";
import { accountContext, submitStdTx } from "../../../chain/tx/submit";
import { shortAddress } from "../../../format/address";
import { formatWeiOst, formatWeiOstUp, parseDecimalUnits, weiToBigInt } from "../../../format/amounts";
import { describeError, friendlySendError } from "../../../format/errors";
import { transferOutNotification } from "../../../format/notificationBuilders";
import { requireAccepted, txHashOf } from "../../../keychain/txAnswer";
import { payeeName, upsertContact } from "../../../pages/contacts/contactsModel";
import { erc20TransferFingerprint, type FeeEstimate, nativeTransferFingerprint, TRANSFER_GAS_LIMIT, TRANSFER_MEMO } from "../../../pages/wallets/sendModel";
import type { TokenRow } from "../../../pages/wallets/tokenRows";
import type { PaymentFact, PaymentSummary } from "../../../lib/paymentSummary";
import { signerOrLocked } from "../../services/signerOrLocked";
import { t, type Locale } from "../../../texts/translate";
import type { TxOutcome } from "../../../ui/ResultDialog";
import type { AppActions } from "../../store/actions";
import { useApp } from "../../store/context";
import { selectLocale } from "../../store/selectors";
import type { AppState, WalletRecord } from "../../store/types";

export const transferFingerprint = nativeTransferFingerprint;

export interface NativeTransfer {
  to: string;
  wei: bigint;
  fee: FeeEstimate;
}

export interface TokenTransfer {
  to: string;
  amount: string;
  token: TokenRow;
}

export interface Transfers {
  // The name service's address of a label ("alice"), on the selected network's EVM endpoint.
  resolveName(label: string): Promise<string | undefined>;
  sendNative(wallet: WalletRecord, transfer: NativeTransfer, onAccount?: (account: unknown) => void): Promise<TxOutcome>;
  sendToken(wallet: WalletRecord, transfer: TokenTransfer): Promise<TxOutcome>;
}

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

// A transfer that went out: the payee joins the address book, and every wallet's cached overview
// is read again on its next visit (the payee may be another wallet of this person's).
function addPayee(state: AppState, actions: AppActions, address: string): void {
  forgetWalletOverviews();
  const contacts = state.desktop.contacts ?? [];
  const name = payeeName(contacts, address, t(selectLocale(state), "contact_payee"));
  actions.mergeDesktop({ contacts: upsertContact(contacts, { address, name, added_at: nowSeconds() }) });
}

class TransferFailure extends Error {}

// What the PIN prompt of a transfer shows: the recipient, the amount and the fee.
function transferSummary(locale: Locale, to: string, amount: string, fee: PaymentFact): PaymentSummary {
  return {
    action: t(locale, "wallet_send_button"),
    facts: [{ label: t(locale, "wallet_confirm_to"), value: to, mono: true }, { label: t(locale, "wallet_confirm_amount"), value: amount }, fee],
  };
}

export function useTransfer(): Transfers {
  const { store, actions, services } = useApp();
  return useMemo(() => {
    const locale = () => selectLocale(store.getState());
    const signerOf = (address: string) => signerOrLocked(services, address);
    const failed = (title: string, err: unknown): TxOutcome => {
      const text = err instanceof TransferFailure ? err.message : describeError(err, locale());
      return { ok: false, pending: false, title: t(locale(), title), message: friendlySendError(text, locale()) || text };
    };
    return {
      resolveName(label) {
        const { desktop } = store.getState();
        return resolveOnsName(evmRpcUrl(desktop.chainUrl), label, desktop.network);
      },

      async sendNative(wallet, { to, wei, fee }, onAccount) {
        const fingerprint = nativeTransferFingerprint(wallet.address, to, wei);
        try {
          const answer = await services.runPaid(
            fingerprint,
            async () => {
              const api = store.getState().chainApi;
              const [status, account] = await Promise.all([api.getStatus(), api.getAccount(wallet.address)]);
              const chainId = asObject(status).chain_id;
              if (typeof chainId !== "string" || chainId.trim() === "") throw new TransferFailure(t(locale(), "wallet_err_chain_id"));
              if (weiToBigInt(account.balance) < wei + fee.total) {
                onAccount?.(account);
                throw new TransferFailure(t(locale(), "wallet_err_insufficient"));
              }
              const context = await accountContext(api, wallet.address);
              const signer = await signerOf(wallet.address);
              const message = msgSend(accountBech32(wallet.address), accountBech32(to), wei.toString());
              return requireAccepted(await submitStdTx(api, [message], signer, context, Number(TRANSFER_GAS_LIMIT), TRANSFER_MEMO), "transfer");
            },
            transferSummary(locale(), to, `${formatWeiOst(wei)} ZELK`, { label: t(locale(), "wallet_confirm_fee"), value: `≈ ${formatWeiOstUp(fee.total)} ZELK` }),
          );
          const hash = txHashOf(answer);
          const state = store.getState();
          addPayee(state, actions, to);
          const amount = formatWeiOst(wei);
          actions.recordNotification(transferOutNotification(locale(), { amount, symbol: "ZELK", recipient: to, hash, timestamp: Date.now() }));
          return { ok: true, pending: false, title: t(locale(), "wallet_send_ok"), message: `${amount} ZELK → ${shortAddress(to)}`, hash };
        } catch (err) {
          return failed("wallet_tx_fail_title", err);
        }
      },

      async sendToken(wallet, { to, amount, token }) {
        const fingerprint = erc20TransferFingerprint(wallet.address, token.contract, to, amount);
        const rpcUrl = evmRpcUrl(store.getState().desktop.chainUrl);
        try {
          const result = await services.runPaid(
            fingerprint,
            async () => {
              let balance = token.balance;
              try {
                balance = await readErc20Balance(rpcUrl, token.contract, wallet.address, token.decimals);
              } catch {
                // The shown balance stands.
              }
              const have = parseDecimalUnits(balance, token.decimals);
              const want = parseDecimalUnits(amount, token.decimals);
              if (have !== null && want !== null && want > have) throw new TransferFailure(t(locale(), "wallet_err_token_insufficient"));
              const signer = await signerOf(wallet.address);
              return sendErc20TransferWithSigner({ rpcUrl, signer, contract: token.contract, to, amount, decimals: token.decimals });
            },
            transferSummary(locale(), to, `${amount} ${token.symbol}`, { label: t(locale(), "wallet_confirm_fee"), value: t(locale(), "wallet_token_gas_note") }),
          );
          const l = locale();
          if (result.status !== "reverted") {
            actions.recordNotification(transferOutNotification(l, { amount, symbol: token.symbol, recipient: to, hash: result.hash, timestamp: Date.now() }));
          }
          if (result.status === "confirmed") {
            addPayee(store.getState(), actions, to);
            return { ok: true, pending: false, title: t(l, "wallet_token_sent"), message: `${amount} ${token.symbol} → ${shortAddress(to)}`, hash: result.hash };
          }
          if (result.status === "pending") return { ok: false, pending: true, title: t(l, "wallet_token_pending_title"), message: t(l, "wallet_token_pending"), hash: result.hash };
          return { ok: false, pending: false, title: t(l, "wallet_token_fail_title"), message: t(l, "wallet_token_reverted"), hash: result.hash };
        } catch (err) {
          return failed("wallet_token_fail_title", err);
        }
      },
    };
  }, [store, actions, services]);
}
