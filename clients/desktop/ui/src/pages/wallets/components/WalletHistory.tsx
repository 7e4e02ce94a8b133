// The account's recent transactions: chips that filter them by type, one row per entry (which
// way it moved value, the counterparty, what storage cost, the amount and the time), and a row
// opens its detail, read from the gateway when it is opened.
import "./walletFaces.css";
import { ArrowDownLeft, ArrowUpRight, Copy, ExternalLink, Loader2 } from "lucide-react";
import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import { asList, asObject } from "../../../chain/answers";
import { shortAddress } from "../../../format/address";
import { fullParty, shortParty, type AddressNames } from "../addressNames";
import {
  explorerTxUrl,
  filterHistory,
  formatTokenUnitsFull,
  historyDetailAmounts,
  historyFilterChips,
  historyStorageFeeWei,
  sessionPrepayWei,
  sessionRefundWei,
  type SessionSummaries,
} from "../../../format/historyAmounts";
import { amountWithSymbol, formatGasPriceGwei, txMove, txTypeKey, type HistoryEntry } from "../../../format/txHistory";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { EmptyState } from "../../../ui/EmptyState";
import { localDateTime } from "../../../ui/localTime";
import { useEntityRequestGuard } from "../../../ui/requestGuard";

type Entry = HistoryEntry & { storage_fee_wei?: unknown; nonce?: unknown; agent_key_id?: unknown; agent_nonce?: unknown; payload_hash?: unknown };

export interface WalletHistoryProps {
  locale: Locale;
  address: string;
  chainUrl: string;
  entries: readonly Entry[];
  sessions: SessionSummaries;
  loadDetail: (id: string) => Promise<unknown>;
  formatError: (err: unknown) => string;
  onCopy: (text: string) => void;
  // A transaction to open (from a notification), once the history has loaded.
  focusTxId?: string;
  ready?: boolean;
  onFocusTxConsumed?: (found: boolean) => void;
  // The person's own wallets and contacts by address, to name them where they appear.
  names?: AddressNames;
}

const NO_NAMES: AddressNames = new Map();

// An address on a detail line: its checksum form, and its name when the person gave it one.
function Party({ names, address }: { names: AddressNames; address: string }) {
  const party = fullParty(names, address);
  return (
    <>
      <span className="mono">{party.address}</span>
      {party.name !== "" && <span className="tx-party-name"> · {party.name}</span>}
    </>
  );
}

const str = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
const bare = (hash: string) => hash.replace(/^0x/i, "").toLowerCase();

function typeLabel(locale: Locale, type: string | undefined) {
  return t(locale, txTypeKey(type));
}

function Line({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <dt>{label}</dt>
      <dd>{children}</dd>
    </>
  );
}

function recipientOf(detail: Record<string, unknown>, entry: Entry, direction: "in" | "out", address: string): string {
  const transfers = asList(detail.transfers).map(asObject);
  if (transfers.length > 0) {
    const mine = (v: unknown) => str(v).toLowerCase() === address.toLowerCase();
    const pick = transfers.find((tr) => (direction === "in" ? mine(tr.to) : mine(tr.from))) ?? transfers[0]!;
    return str(pick.to);
  }
  return str(detail.to) || str(entry.payload?.to) || str(entry.token_to);
}

function DetailPanel(props: {
  locale: Locale;
  entry: Entry;
  // The transaction's id; "" for an entry the gateway listed without one (only the list's data).
  id: string;
  address: string;
  chainUrl: string;
  sessions: SessionSummaries;
  detail: Record<string, unknown> | null;
  loading: boolean;
  failed: boolean;
  onCopy: (text: string) => void;
  names: AddressNames;
}) {
  const { locale, entry, id, detail, sessions, names } = props;
  const d = detail ?? {};
  const move = txMove(entry, props.address);
  const link = id ? explorerTxUrl(props.chainUrl, id) : null;
  const transfers = asList(d.transfers).map(asObject);
  const evmHash = str(d.evm_hash);
  const token = str(entry.payload?.token);
  const executed = str(d.executed_by_ordinal) || str(entry.agent_key_id);
  const gasUsed = str(d.gas_used);
  const gasPrice = formatGasPriceGwei(str(d.gas_price_wei));
  return (
    <div className="hint-box tx-detail">
      <div className="tx-detail-head">
        <strong>{t(locale, "wallet_tx_detail")}</strong>
        {props.loading && <Loader2 size={14} className="spin" aria-hidden />}
        {!props.loading && link && (
          <a href={link} target="_blank" rel="noreferrer">
            <ExternalLink size={13} aria-hidden /> {t(locale, "wallet_tx_explorer")}
          </a>
        )}
        {id && (
          <button type="button" className="icon-button" aria-label={t(locale, "common_copy")} title={t(locale, "common_copy")} onClick={() => props.onCopy(id)}>
            <Copy size={13} aria-hidden />
          </button>
        )}
      </div>
      {props.loading && <p className="muted small">{t(locale, "wallet_tx_loading")}</p>}
      {props.failed && <p className="muted small">{t(locale, "wallet_tx_detail_fallback")}</p>}
      <dl className="tx-detail-grid" aria-label={t(locale, "wallet_tx_detail")}>
        {id && (
          <Line label={t(locale, "wallet_tx_hash")}>
            {link ? (
              <a className="tx-hash-link mono" href={link} target="_blank" rel="noreferrer">
                {id}
              </a>
            ) : (
              <span className="mono">{id}</span>
            )}
          </Line>
        )}
        {evmHash && bare(evmHash) !== bare(id) && (
          <Line label={t(locale, "wallet_tx_evm_hash")}>
            <span className="mono">{evmHash}</span>
          </Line>
        )}
        <Line label={t(locale, "wallet_tx_type")}>{typeLabel(locale, entry.type)}</Line>
        {entry.type && (
          <Line label={t(locale, "wallet_tx_proto")}>
            <span className="mono">{entry.type}</span>
          </Line>
        )}
        {typeof d.status === "boolean" && (
          <Line label={t(locale, "wallet_tx_status")}>
            <span className={d.status ? "tx-ok" : "tx-fail"}>{t(locale, d.status ? "wallet_tx_status_ok" : "wallet_tx_status_failed")}</span>
          </Line>
        )}
        {(str(d.block_height) || str(entry.block_height)) && <Line label={t(locale, "wallet_tx_block")}>{str(d.block_height) || str(entry.block_height)}</Line>}
        {localDateTime(locale, d.block_time_unix ?? entry.created_at_unix) && <Line label={t(locale, "wallet_tx_time")}>{localDateTime(locale, d.block_time_unix ?? entry.created_at_unix)}</Line>}
        {entry.from && (
          <Line label={t(locale, "wallet_tx_from")}>
            <Party names={names} address={entry.from} />
          </Line>
        )}
        {recipientOf(d, entry, move.direction, props.address) && (
          <Line label={t(locale, "wallet_tx_to")}>
            <Party names={names} address={recipientOf(d, entry, move.direction, props.address)} />
          </Line>
        )}
        {transfers.length === 0 && move.amount && <Line label={t(locale, "wallet_tx_amount")}>{amountWithSymbol(move)}</Line>}
        {token && token !== "ZELK" && token !== "OST" && (
          <Line label={t(locale, "wallet_tx_token")}>
            <span className="mono">{token}</span>
          </Line>
        )}
        {historyDetailAmounts(entry, sessions).map((a) => (
          <Line key={a.kind} label={t(locale, a.kind === "storage" ? "wallet_tx_storage_fee" : a.kind === "prepay" ? "wallet_tx_prepay" : "wallet_tx_refunded")}>
            {`${a.sign}${formatTokenUnitsFull(a.wei)} ZELK`}
          </Line>
        ))}
        <Line label={t(locale, "wallet_tx_fee")}>{`${formatTokenUnitsFull(str(d.fee_wei) || entry.fee)} ZELK`}</Line>
        {gasUsed && <Line label={t(locale, "wallet_tx_gas_used")}>{/^\d+$/.test(gasUsed) ? Number(gasUsed).toLocaleString() : gasUsed}</Line>}
        {gasPrice && <Line label={t(locale, "wallet_tx_gas_price")}>{gasPrice}</Line>}
        <Line label={t(locale, "wallet_tx_nonce")}>{str(entry.nonce) || "—"}</Line>
        {executed && <Line label={t(locale, "wallet_tx_executed")}>{`Agent Key #${executed}${str(entry.agent_nonce) ? ` (nonce ${str(entry.agent_nonce)})` : ""}`}</Line>}
        {str(d.contract_address) && (
          <Line label={t(locale, "wallet_tx_contract")}>
            <span className="mono">{str(d.contract_address)}</span>
          </Line>
        )}
        {(str(d.payload_hash) || str(entry.payload_hash)) && (
          <Line label={t(locale, "wallet_tx_payload")}>
            <span className="mono">{str(d.payload_hash) || str(entry.payload_hash)}</span>
          </Line>
        )}
      </dl>
      {transfers.length > 0 && (
        <>
          <h4>{t(locale, "wallet_tx_transfers")}</h4>
          <ul className="tx-transfers">
            {transfers.map((tr, i) => (
              <li key={i} className="mono small">
                {`${shortParty(names, str(tr.from))} → ${shortParty(names, str(tr.to))} · ${tr.symbol === "ZELK" || tr.symbol === "OST" ? formatTokenUnitsFull(tr.amount) : str(tr.amount)} ${str(tr.symbol) || shortAddress(str(tr.token))}`}
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

export function WalletHistory(props: WalletHistoryProps) {
  const { locale, address, entries, sessions } = props;
  const names = props.names ?? NO_NAMES;
  const [filter, setFilter] = useState("");
  const [open, setOpen] = useState("");
  // The details read so far, by transaction id: an answer only ever fills its own entry's.
  const [details, setDetails] = useState<Readonly<Record<string, Record<string, unknown>>>>({});
  const [loadingId, setLoadingId] = useState("");
  const [detailError, setDetailError] = useState<{ id: string; text: string } | null>(null);
  const loadingRef = useRef("");
  // Answers of another account, gateway or language are dropped.
  const guard = useEntityRequestGuard(`${props.chainUrl}|${address}|${locale}`);

  // Another account starts closed.
  useEffect(() => {
    setOpen("");
    setDetails({});
    setDetailError(null);
    setLoadingId("");
    loadingRef.current = "";
  }, [address, props.chainUrl, locale]);

  // Opens the row `key`; its detail is read when the entry has a transaction id.
  const openDetail = (key: string, txId: string | undefined) => {
    setOpen(key);
    setDetailError(null);
    if (!txId) return;
    setLoadingId(txId);
    loadingRef.current = txId;
    const generation = guard.generation();
    void props
      .loadDetail(txId)
      .then((value) => guard.current(generation) && setDetails((was) => ({ ...was, [txId]: asObject(value) })))
      .catch((err: unknown) => guard.current(generation) && setDetailError({ id: txId, text: props.formatError(err) }))
      .finally(() => {
        if (guard.current(generation) && loadingRef.current === txId) {
          loadingRef.current = "";
          setLoadingId("");
        }
      });
  };

  const handled = useRef("");
  const { focusTxId = "", ready = false, onFocusTxConsumed } = props;
  useEffect(() => {
    if (!focusTxId || !ready || handled.current === focusTxId) return;
    handled.current = focusTxId;
    const entry = entries.find((e) => e.tx_id && bare(e.tx_id) === bare(focusTxId));
    if (entry?.tx_id) {
      setFilter("");
      openDetail(entry.tx_id, entry.tx_id);
    }
    onFocusTxConsumed?.(entry !== undefined);
  }, [focusTxId, ready, entries, onFocusTxConsumed]);

  const chips = historyFilterChips(entries);
  const shown = filterHistory(entries, chips.some((c) => c.type === filter) ? filter : "");
  return (
    <section className="page-grid wallet-history" id="wallet-history" aria-labelledby="wallet-history-title">
      <div className="surface">
        <h2 id="wallet-history-title">{t(locale, "wallet_history")}</h2>
        {entries.length === 0 ? (
          <EmptyState title={t(locale, "wallet_history_empty")} body="" />
        ) : (
          <>
            <div className="segmented wallet-tx-filter" role="group" aria-label={t(locale, "wallet_tx_type")}>
              {chips.map((chip) => {
                const label = `${chip.type === "" ? t(locale, "wallet_tx_all") : typeLabel(locale, chip.type)} · ${chip.count}`;
                return (
                  <button
                    type="button"
                    key={chip.type || "all"}
                    className={filter === chip.type ? "active" : undefined}
                    aria-pressed={filter === chip.type}
                    title={label}
                    onClick={() => setFilter(chip.type)}
                  >
                    {label}
                  </button>
                );
              })}
            </div>
            <ul className="asset-list tx-list">
              {shown.map((entry, i) => {
                const txId = entry.tx_id ?? "";
                // A row's key: its transaction id, else its place in the list (never read as an id).
                const id = txId || `row-${i}`;
                const move = txMove(entry, address);
                const expanded = open === id;
                const prepay = sessionPrepayWei(entry, sessions);
                const refund = sessionRefundWei(entry, sessions);
                const storage = entry.type === "create_intent" ? historyStorageFeeWei(entry) : 0n;
                let meta = move.counterparty ? `${move.direction === "in" ? "← " : "→ "}${shortParty(names, move.counterparty)}` : txId ? shortAddress(txId) : "";
                if (prepay > 0n) meta += ` · ${t(locale, "wallet_tx_prepay")}`;
                else if (storage > 0n) meta += ` · ${t(locale, "wallet_tx_storage_fee")}`;
                if (refund > 0n) meta += ` · ${t(locale, "wallet_tx_refunded")} ${formatTokenUnitsFull(refund)} ZELK`;
                const sign = move.direction === "in" ? "+" : "-";
                const amount = move.amount ? `${sign}${amountWithSymbol(move)}` : prepay > 0n ? `-${formatTokenUnitsFull(prepay)} ZELK` : storage > 0n ? `-${formatTokenUnitsFull(storage)} ZELK` : "";
                const Icon = move.direction === "in" ? ArrowDownLeft : ArrowUpRight;
                return (
                  <Fragment key={id}>
                    <li>
                      <button type="button" className={`asset-row tx-row${expanded ? " active" : ""}`} aria-expanded={expanded} onClick={() => (expanded ? setOpen("") : openDetail(id, txId))}>
                        <span className={`file-icon tx-icon-${move.direction}`} aria-hidden>
                          <Icon size={16} />
                        </span>
                        <span className="asset-main">
                          <span className="asset-name">
                            {move.amount ? `${t(locale, move.direction === "in" ? "wallet_tx_in" : "wallet_tx_out")} ${move.symbol}`.trim() : typeLabel(locale, entry.type)}
                          </span>
                          <span className="asset-meta mono">{meta}</span>
                        </span>
                        <span className="tx-amount-col">
                          {amount && <span className={`tx-amount ${move.direction}`}>{amount}</span>}
                          <span className="asset-meta">{localDateTime(locale, entry.created_at_unix)}</span>
                        </span>
                      </button>
                    </li>
                    {expanded && (
                      <li>
                        <DetailPanel
                          locale={locale}
                          entry={entry}
                          id={txId}
                          address={address}
                          chainUrl={props.chainUrl}
                          sessions={sessions}
                          detail={txId ? (details[txId] ?? null) : null}
                          loading={txId !== "" && loadingId === txId}
                          failed={txId !== "" && detailError?.id === txId}
                          onCopy={props.onCopy}
                          names={names}
                        />
                      </li>
                    )}
                  </Fragment>
                );
              })}
            </ul>
          </>
        )}
      </div>
    </section>
  );
}
