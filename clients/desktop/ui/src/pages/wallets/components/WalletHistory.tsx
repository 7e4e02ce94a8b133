// The account's recent transactions: type, direction, amount and counterparty per row; a row
// opens its detail, read from the gateway when it is opened.
import { ChevronDown, ChevronRight } from "lucide-react";
import { useState } from "react";
import { shortAddress } from "../../../format/address";
import { formatWeiOst } from "../../../format/amounts";
import { formatGasPriceGwei, txMove, txTypeKey, type HistoryEntry } from "../../../format/txHistory";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { EmptyState } from "../../../ui/EmptyState";

interface TxDetail {
  status?: boolean;
  block_height?: number;
  fee_wei?: string;
  gas_used?: number | string;
  gas_price_wei?: string;
}

export interface WalletHistoryProps {
  locale: Locale;
  address: string;
  entries: readonly HistoryEntry[];
  loadDetail: (id: string) => Promise<unknown>;
}

export function WalletHistory({ locale, address, entries, loadDetail }: WalletHistoryProps) {
  const [open, setOpen] = useState("");
  const [detail, setDetail] = useState<{ id: string; value: TxDetail | null } | null>(null);
  const toggle = (id: string) => {
    if (open === id) return setOpen("");
    setOpen(id);
    setDetail(null);
    void loadDetail(id)
      .then((value) => setDetail({ id, value: value && typeof value === "object" ? (value as TxDetail) : null }))
      .catch(() => setDetail({ id, value: null }));
  };
  return (
    <section className="surface wallet-history" id="wallet-history" aria-labelledby="wallet-history-title">
      <h2 id="wallet-history-title">{t(locale, "wallet_history")}</h2>
      {entries.length === 0 ? (
        <EmptyState title={t(locale, "wallet_history_empty")} body="" />
      ) : (
        <ul className="history-list">
          {entries.map((entry, i) => {
            const id = entry.tx_id ?? String(i);
            const move = txMove(entry, address);
            const shown = open === id;
            const d = detail?.id === id ? detail.value : null;
            return (
              <li key={id} className="history-row">
                <button type="button" className="history-main" aria-expanded={shown} onClick={() => toggle(id)}>
                  {shown ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
                  <span className="history-type">{t(locale, txTypeKey(entry.type))}</span>
                  <span className={`history-direction ${move.direction}`}>{t(locale, move.direction === "in" ? "wallet_tx_in" : "wallet_tx_out")}</span>
                  <span className="history-party">{shortAddress(move.counterparty)}</span>
                  <span className="history-amount">{move.amount ? `${move.direction === "in" ? "+" : "−"}${move.amount} ${move.symbol}` : ""}</span>
                  <span className="history-time">{entry.created_at_unix ? new Date(entry.created_at_unix * 1000).toLocaleString(locale === "zh" ? "zh-CN" : "en-US") : ""}</span>
                </button>
                {shown && (
                  <dl className="detail-grid history-detail" aria-label={t(locale, "wallet_tx_detail")}>
                    <dt>{t(locale, "wallet_tx_hash")}</dt>
                    <dd>
                      <code>{entry.tx_id}</code>
                    </dd>
                    <dt>{t(locale, "wallet_tx_from")}</dt>
                    <dd>
                      <code>{entry.token_from || entry.from}</code>
                    </dd>
                    <dt>{t(locale, "wallet_tx_to")}</dt>
                    <dd>
                      <code>{entry.token_to || entry.to || entry.payload?.to}</code>
                    </dd>
                    <dt>{t(locale, "wallet_tx_status")}</dt>
                    <dd>{d ? t(locale, d.status === false ? "wallet_tx_status_failed" : "wallet_tx_status_ok") : "—"}</dd>
                    <dt>{t(locale, "wallet_tx_block")}</dt>
                    <dd>{d?.block_height ?? entry.block_height ?? "—"}</dd>
                    <dt>{t(locale, "wallet_tx_fee")}</dt>
                    <dd>{d?.fee_wei || entry.fee ? `${formatWeiOst(d?.fee_wei || entry.fee)} ZELK` : "—"}</dd>
                    <dt>{t(locale, "wallet_tx_gas_price")}</dt>
                    <dd>{formatGasPriceGwei(d?.gas_price_wei) || "—"}</dd>
                  </dl>
                )}
                {shown && detail?.id === id && d === null && <p className="section-sub">{t(locale, "wallet_tx_detail_fallback")}</p>}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
