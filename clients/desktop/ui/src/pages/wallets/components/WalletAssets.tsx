// The assets column: the receive code, the selected wallet's balance with its staked and
// redeeming amounts and transaction count, its tokens, the refresh button and the faucet (held
// while any operation runs: a claim pressed then would be dropped).
import { Check, Copy, Droplets, QrCode, RefreshCw, Send } from "lucide-react";
import { useState } from "react";
import type { AccountInfo } from "../../../chain/answers";
import { formatWeiOst } from "../../../format/amounts";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { EmptyState } from "../../../ui/EmptyState";
import type { HeldToken } from "../heldTokens";
import { ReceivePlate } from "./ReceivePlate";
import { WalletTokens } from "./WalletTokens";

export interface WalletAssetsProps {
  locale: Locale;
  walletName: string | null;
  account: AccountInfo | undefined;
  txCount: number;
  loading: boolean;
  loadError: string;
  busy: string;
  onRefresh: () => void;
  onFaucet: () => void;
  onSend: () => void;
  address: string;
  tokens: readonly HeldToken[];
  partial: boolean;
  addressCopied: boolean;
  onCopyAddress: () => void;
  onManageTokens: () => void;
}

export function WalletAssets(props: WalletAssetsProps) {
  const { locale, walletName, account, txCount, loading, loadError, busy, onRefresh, onFaucet, onSend } = props;
  const [receiveShown, setReceiveShown] = useState(true);
  return (
    <section className="surface wallet-assets" aria-labelledby="wallet-assets-title">
      <div className="card-head">
        <div>
          <h2 id="wallet-assets-title">{t(locale, "wallet_assets")}</h2>
          {walletName && <p className="section-sub">{walletName}</p>}
        </div>
        <div className="card-tools">
          <button type="button" className="secondary-button" disabled={walletName === null} aria-pressed={receiveShown} onClick={() => setReceiveShown((v) => !v)}>
            <QrCode size={16} aria-hidden />
            <span>{t(locale, receiveShown ? "wallet_receive_hide" : "wallet_receive")}</span>
          </button>
          <button type="button" className="secondary-button" disabled={walletName === null} onClick={onSend}>
            <Send size={16} aria-hidden />
            <span>{t(locale, "wallet_send")}</span>
          </button>
          <button type="button" className="secondary-button receive-copy" disabled={walletName === null} onClick={props.onCopyAddress}>
            {props.addressCopied ? <Check size={16} aria-hidden /> : <Copy size={16} aria-hidden />}
            <span>{t(locale, props.addressCopied ? "common_copied" : "common_copy")}</span>
          </button>
          <button type="button" className="secondary-button" disabled={loading || walletName === null} onClick={onRefresh}>
            <RefreshCw size={16} className={loading ? "spin" : undefined} aria-hidden />
            <span>{t(locale, "wallet_refresh")}</span>
          </button>
        </div>
      </div>
      {walletName === null ? (
        <EmptyState title={t(locale, "wallet_none_title")} body={t(locale, "wallet_none_body_funds")} />
      ) : (
        <>
          {receiveShown && props.address !== "" && <ReceivePlate locale={locale} address={props.address} walletName={walletName} />}
          {loadError && (
            <p className="field-hint error" role="alert">
              {loadError}
            </p>
          )}
          {props.partial && (
            <p className="field-hint partial-load">
              {t(locale, "wallet_partial_load")}{" "}
              <button type="button" className="link-button small" onClick={onRefresh}>
                {t(locale, "wallet_retry")}
              </button>
            </p>
          )}
          {account && (
            <>
              <div className="wallet-balance-block">
                <span className="field-label">{t(locale, "wallet_balance")}</span>
                <span className="kpi hero wallet-balance">{formatWeiOst(account.balance)} ZELK</span>
              </div>
              <dl className="detail-grid">
                <dt>{t(locale, "wallet_staked")}</dt>
                <dd>{formatWeiOst(account.locked_stake)} ZELK</dd>
                <dt>{t(locale, "wallet_unbonding")}</dt>
                <dd>{formatWeiOst(account.unbonding_balance)} ZELK</dd>
                <dt>{t(locale, "wallet_txcount")}</dt>
                <dd>{txCount}</dd>
              </dl>
            </>
          )}
          <WalletTokens locale={locale} tokens={props.tokens} onManage={props.onManageTokens} />
          <button type="button" className="primary-button wide" disabled={busy !== ""} onClick={onFaucet}>
            <Droplets size={16} aria-hidden />
            <span>{t(locale, "wallet_faucet_button")}</span>
          </button>
        </>
      )}
    </section>
  );
}
