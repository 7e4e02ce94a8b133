// The send face: ZELK or one of the account's ERC-20 tokens from the selected wallet to an
// address or a name. The asset cards, the current asset with what is available, the recipient
// (with paste and payee chips) and the amount (with quick fill), the fee line, then a
// confirmation and the result dialog.
import "./walletFaces.css";
import { ClipboardPaste, Coins, Loader2, Send } from "lucide-react";
import { useEffect, useState } from "react";
import type { AccountInfo } from "../../../chain/answers";
import type { Transfers } from "../../../app/flows/wallets/useTransfer";
import { shortAddress } from "../../../format/address";
import { formatTokenDecimal, formatWeiOst, formatWeiOstUp } from "../../../format/amounts";
import type { ContactRecord, WalletRecord } from "../../../app/store/types";
import { t, tf } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { ConfirmDialog } from "../../../ui/ConfirmDialog";
import { EmptyState } from "../../../ui/EmptyState";
import type { OpRow } from "../../../ui/opFlow";
import { ResultDialog, type TxOutcome } from "../../../ui/ResultDialog";
import {
  checkNativeAmount,
  checkTokenAmount,
  nativeQuickFills,
  pastedRecipient,
  RECENT_PAYEES,
  type Recipient,
  resolveRecipientText,
  spendableWei,
  tokenQuickFills,
  transferFeeEstimate,
} from "../sendModel";
import type { TokenRow } from "../tokenRows";
import { PayeeChips, type Payee } from "./PayeeChips";
import { NATIVE, SendAssetCards } from "./SendAssetCards";

export interface SendFormProps {
  locale: Locale;
  wallet: WalletRecord | undefined;
  walletName: string;
  ownWallets: readonly Payee[];
  account: AccountInfo | undefined;
  loaded: boolean;
  feeMarket: unknown;
  tokens: readonly TokenRow[];
  contacts: readonly ContactRecord[];
  transfers: Transfers;
  readClipboard: () => Promise<string>;
  onAccount: (account: AccountInfo) => void;
  onReload: () => void;
  onCopy: (text: string) => void;
  onManageTokens: () => void;
}

interface Pending {
  recipient: Recipient;
  label: string;
  amountText: string;
  wei: bigint;
  token: TokenRow | null;
}

export function SendForm(props: SendFormProps) {
  const { locale, wallet, walletName, ownWallets, account, loaded, feeMarket, tokens, contacts, transfers } = props;
  const address = wallet?.address ?? "";
  const [asset, setAsset] = useState(NATIVE);
  const [to, setTo] = useState("");
  const [amount, setAmount] = useState("");
  const [error, setError] = useState("");
  // What is wrong with the recipient, said at its field.
  const [toError, setToError] = useState("");
  const [resolving, setResolving] = useState(false);
  const [sending, setSending] = useState(false);
  const [pending, setPending] = useState<Pending | null>(null);
  const [outcome, setOutcome] = useState<TxOutcome | null>(null);
  const [copied, setCopied] = useState(false);

  // Another wallet starts afresh: what was typed, chosen or refused for the last one goes.
  useEffect(() => {
    setAsset(NATIVE);
    setTo("");
    setAmount("");
    setError("");
    setPending(null);
  }, [address]);
  const token = asset === NATIVE ? null : (tokens.find((r) => r.contract.toLowerCase() === asset.toLowerCase()) ?? null);
  useEffect(() => {
    if (loaded && asset !== NATIVE && token === null) setAsset(NATIVE);
  }, [loaded, asset, token]);

  if (!wallet) {
    return (
      <section className="surface">
        <EmptyState title={t(locale, "wallet_none_title")} body={t(locale, "wallet_none_body_funds")} />
      </section>
    );
  }

  const fee = transferFeeEstimate(feeMarket);
  const spendable = spendableWei(account?.balance, fee);
  const symbol = token ? token.symbol : "ZELK";
  const hasKey = typeof wallet.privateKey === "string" && wallet.privateKey !== "";
  const nativeBalance = account ? `${formatWeiOst(account.balance)} ZELK` : "—";
  const available = token ? (token.balance === "" ? "—" : `${formatTokenDecimal(token.balance, 4)} ${token.symbol}`) : `${formatWeiOst(spendable)} ZELK`;
  const native = nativeQuickFills(spendable);
  const fills = token ? tokenQuickFills(token.balance, token.decimals) : native.fills;

  const choose = (contract: string) => {
    if (contract.toLowerCase() === asset.toLowerCase()) return;
    setAsset(contract);
    setAmount("");
    setError("");
  };
  const edit = (set: (v: string) => void) => (value: string) => {
    set(value);
    setError("");
    setToError("");
  };

  const paste = async () => {
    try {
      const found = pastedRecipient(await props.readClipboard());
      if (found === undefined) setToError(t(locale, "contact_err_paste"));
      else edit(setTo)(found);
    } catch {
      setToError(t(locale, "contact_err_paste"));
    }
  };

  const submit = async () => {
    setError("");
    setToError("");
    if (!hasKey) return setError(t(locale, "wallet_err_no_key"));
    let wei = 0n;
    if (token) {
      const checked = checkTokenAmount(amount, token.balance, token.decimals);
      if (!checked.ok) return setError(t(locale, checked.error));
    } else {
      const checked = checkNativeAmount(amount, account?.balance, fee, account !== undefined);
      if (!checked.ok) return setError(t(locale, checked.error));
      wei = checked.value;
    }
    setResolving(true);
    const resolved = await resolveRecipientText(to, address, (label) => transfers.resolveName(label)).finally(() => setResolving(false));
    if (!resolved.ok) return setToError(t(locale, resolved.error));
    const known = contacts.find((c) => c.address.toLowerCase() === resolved.value.address.toLowerCase());
    setPending({ recipient: resolved.value, label: known?.name || resolved.value.displayName, amountText: amount.trim(), wei, token });
  };

  const confirm = async () => {
    if (!pending || !hasKey) return;
    setSending(true);
    const result = pending.token
      ? await transfers.sendToken(wallet, { to: pending.recipient.address, amount: pending.amountText, token: pending.token })
      : await transfers.sendNative(wallet, { to: pending.recipient.address, wei: pending.wei, fee }, (a) => props.onAccount(a as AccountInfo));
    setSending(false);
    if (result.ok || (pending.token && result.hash)) {
      setAmount("");
      if (!pending.token) setTo("");
    }
    setPending(null);
    setCopied(false);
    setOutcome(result);
    if (result.ok || result.hash) props.onReload();
  };

  const busy = sending || resolving;
  const buttonLabel = resolving ? "wallet_resolving_name" : sending ? "wallet_sending" : token ? "wallet_token_send_button" : "wallet_send_button";
  const recent = contacts.slice(0, RECENT_PAYEES);
  const own = ownWallets.filter((w) => w.address.toLowerCase() !== address.toLowerCase());
  const toRow = (p: Pending): OpRow => ({ label: t(locale, "wallet_confirm_to"), value: p.label ? `${p.label} · ${p.recipient.address}` : p.recipient.address, mono: true });
  const fromRow: OpRow = { label: t(locale, "wallet_confirm_from"), value: `${walletName} · ${shortAddress(address)}` };

  return (
    <section className="surface send-face" aria-labelledby="wallet-send-title">
      <h2 id="wallet-send-title">{walletName}</h2>
      <p className="section-sub mono">{shortAddress(address)}</p>
      <div className="send-asset-block">
        <span className="row-between">
          <span className="field-label">{t(locale, "wallet_send_asset")}</span>
          <button type="button" className="link-button" onClick={props.onManageTokens}>
            <Coins size={14} aria-hidden />
            <span>{t(locale, "wallet_tokens_manage")}</span>
          </button>
        </span>
        <p className="field-hint">{t(locale, "wallet_send_asset_hint")}</p>
        <SendAssetCards nativeBalance={nativeBalance} rows={tokens} chosen={asset} onChoose={choose} />
        {tokens.length === 0 && <p className="field-hint">{t(locale, "wallet_send_no_tokens")}</p>}
      </div>
      <div className="send-asset-current">
        <span className="send-asset-current-main">
          {t(locale, "wallet_send_current")}: <strong>{symbol}</strong>
        </span>
        <span className="send-asset-current-balance">
          {t(locale, "wallet_send_available")}: <strong>{available}</strong>
        </span>
      </div>
      <form
        className="form-grid"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label className="field">
          <span className="field-label">{t(locale, "wallet_send_to")}</span>
          <span className="input-with-action">
            <input
              value={to}
              placeholder={t(locale, "wallet_send_to_placeholder")}
              onChange={(e) => edit(setTo)(e.target.value)}
              autoComplete="off"
              spellCheck={false}
              aria-invalid={toError !== "" || undefined}
              aria-describedby={toError ? "wallet-send-to-error" : undefined}
            />
            <button type="button" className="secondary-button" onClick={() => void paste()}>
              <ClipboardPaste size={15} aria-hidden />
              <span>{t(locale, "contact_paste")}</span>
            </button>
          </span>
        </label>
        {toError && (
          <p id="wallet-send-to-error" className="field-hint error" role="alert">
            {toError}
          </p>
        )}
        <PayeeChips label={t(locale, "contact_recent")} payees={recent} recipient={to} onPick={edit(setTo)} />
        <PayeeChips label={t(locale, "contact_own")} payees={own} recipient={to} onPick={edit(setTo)} />
        <label className="field">
          <span className="field-label">{token ? tf(locale, "wallet_send_amount_asset", { 0: token.symbol }) : t(locale, "wallet_send_amount")}</span>
          <input value={amount} placeholder="0.00" inputMode="decimal" onChange={(e) => edit(setAmount)(e.target.value)} autoComplete="off" />
        </label>
        {fills.length > 0 && (
          <div className="payee-chips">
            <span className="field-label">{t(locale, "amount_quick")}</span>
            <div className="perm-row" role="group" aria-label={t(locale, "amount_quick")}>
              {fills.map((f) => (
                <button type="button" key={f.percent} className="asset-status" disabled={!token && native.disabled} onClick={() => edit(setAmount)(f.value)}>
                  {f.percent === 100 ? t(locale, "amount_max") : `${f.percent}%`}
                </button>
              ))}
            </div>
          </div>
        )}
        <p className="field-hint send-fee-line">
          {token ? t(locale, "wallet_token_gas_note") : `${t(locale, "wallet_send_fee")}: ≈ ${formatWeiOstUp(fee.total)} ZELK · ${t(locale, "wallet_fee_note")}`}
        </p>
        <button type="submit" className="primary-button" disabled={busy || !hasKey}>
          {busy ? <Loader2 size={16} className="spin" aria-hidden /> : <Send size={16} aria-hidden />}
          <span>{t(locale, buttonLabel)}</span>
        </button>
        {error && (
          <p className="field-hint error" role="alert">
            {error}
          </p>
        )}
      </form>
      {pending && (
        <ConfirmDialog
          title={pending.token ? `${t(locale, "wallet_confirm_token_title")} · ${pending.token.symbol}` : t(locale, "wallet_confirm_title")}
          rows={
            pending.token
              ? [fromRow, toRow(pending), { label: t(locale, "wallet_confirm_amount"), value: `${pending.amountText} ${pending.token.symbol}` }]
              : [
                  fromRow,
                  toRow(pending),
                  { label: t(locale, "wallet_confirm_amount"), value: `${formatWeiOst(pending.wei)} ZELK` },
                  { label: t(locale, "wallet_confirm_fee"), value: `≈ ${formatWeiOstUp(fee.total)} ZELK` },
                  { label: t(locale, "wallet_confirm_total"), value: `${formatWeiOstUp(pending.wei + fee.total)} ZELK` },
                ]
          }
          note={t(locale, pending.token ? "wallet_token_gas_note" : "wallet_confirm_note")}
          busy={sending}
          cancelLabel={t(locale, "wallet_confirm_cancel")}
          confirmLabel={t(locale, "wallet_confirm_send")}
          busyLabel={t(locale, "wallet_sending")}
          onCancel={() => setPending(null)}
          onConfirm={() => void confirm()}
        />
      )}
      {outcome && (
        <ResultDialog
          outcome={outcome}
          hashLabel={t(locale, "wallet_tx_hash")}
          copyLabel={t(locale, "common_copy")}
          copied={copied}
          onCopy={() => {
            if (outcome.hash) props.onCopy(outcome.hash);
            setCopied(true);
          }}
          closeLabel={t(locale, "wallet_dialog_close")}
          onClose={() => setOutcome(null)}
        />
      )}
    </section>
  );
}
