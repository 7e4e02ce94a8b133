// The token face: the account's ERC-20 tokens with their balances, each removable from every
// list; the hidden ones with a restore button; and a token added by its contract address, whose
// description is read from the contract's state.
import "./walletFaces.css";
import { Coins, Loader2, Plus, RotateCcw, Trash2 } from "lucide-react";
import { useCallback, useState } from "react";
import type { TokenInfo } from "../../../app/flows/wallets/useWalletOverview";
import { shortAddress } from "../../../format/address";
import { formatTokenDecimal } from "../../../format/amounts";
import type { CustomTokenRecord, HiddenTokenRecord } from "../../../app/store/types";
import { t, tf } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { TokenAvatar } from "../../../ui/TokenAvatar";
import { useNoticeAutoDismiss } from "../../../ui/useNoticeAutoDismiss";
import { checksumOrLower } from "../../../format/address";
import { checkTokenToAdd, type TokenRow } from "../tokenRows";

export const TOKEN_NOTICE_MS = 5_000;

export interface TokensFaceProps {
  locale: Locale;
  rows: readonly TokenRow[];
  listed: ReadonlySet<string>;
  hiddenTokens: readonly HiddenTokenRecord[];
  // The ERC-20 token at a contract address, or undefined when it names none.
  readToken: (address: string) => Promise<TokenInfo | undefined>;
  describeError: (err: unknown) => string;
  onAddToken: (token: CustomTokenRecord) => void;
  onHideToken: (token: Omit<HiddenTokenRecord, "added_at">) => void;
  onRestoreToken: (address: string) => void;
  onReload: () => void;
}

export function TokensFace(props: TokensFaceProps) {
  const { locale, rows, hiddenTokens } = props;
  const [input, setInput] = useState("");
  // A refusal of ours is kept as its key, so it follows a change of language; a described
  // error from the chain is kept as written.
  const [error, setError] = useState<{ key: string } | { text: string } | null>(null);
  const [notice, setNotice] = useState<{ key: string; symbol: string } | null>(null);
  const [adding, setAdding] = useState(false);
  useNoticeAutoDismiss(
    notice ? `${notice.key}:${notice.symbol}` : "",
    useCallback(() => setNotice(null), []),
    TOKEN_NOTICE_MS,
  );

  const add = async () => {
    setError(null);
    setNotice(null);
    const check = checkTokenToAdd(input, props.listed, hiddenTokens);
    if (check.kind === "error") return setError({ key: check.error });
    setAdding(true);
    try {
      const token = await props.readToken(check.address);
      if (!token) return setError({ key: "wallet_err_token_not_erc20" });
      if (check.hidden) props.onRestoreToken(check.address);
      if (!props.listed.has(check.address.toLowerCase())) {
        props.onAddToken({ address: checksumOrLower(check.address), symbol: token.symbol, name: token.name, decimals: token.decimals, added_at: Math.floor(Date.now() / 1000) });
      }
      setInput("");
      setNotice({ key: check.hidden ? "wallet_token_restored_ok" : "wallet_token_added_ok", symbol: token.symbol });
      props.onReload();
    } catch (err) {
      setError({ text: props.describeError(err) });
    } finally {
      setAdding(false);
    }
  };

  return (
    <section className="surface tokens-face" aria-labelledby="wallet-tokens-title">
      <h2 id="wallet-tokens-title">{t(locale, "wallet_tokens_manage")}</h2>
      {notice && (
        <p className="field-hint ok" role="status">
          {tf(locale, notice.key, { 0: notice.symbol })}
        </p>
      )}
      {rows.length === 0 ? (
        <p className="muted">{t(locale, "wallet_tokens_empty")}</p>
      ) : (
        <ul className="asset-list" aria-label={t(locale, "wallet_tokens")}>
          {rows.map((row) => (
            <li key={row.contract} className="asset-row token-row">
              <TokenAvatar symbol={row.symbol} />
              <span className="asset-main">
                <span className="asset-name">{row.symbol}</span>
                <span className="asset-meta mono">{row.name ? `${row.name} · ${row.contract}` : row.contract}</span>
              </span>
              <span className="token-balance">{row.balance === "" ? "—" : `${formatTokenDecimal(row.balance, 4)} ${row.symbol}`}</span>
              <button
                type="button"
                className="icon-button"
                aria-label={`${t(locale, "wallet_remove_token")} ${row.symbol}`}
                title={t(locale, "wallet_remove_token")}
                onClick={() => {
                  props.onHideToken({ address: row.contract, symbol: row.symbol, name: row.name });
                  setNotice({ key: "wallet_token_hidden_ok", symbol: row.symbol });
                }}
              >
                <Trash2 size={15} aria-hidden />
              </button>
            </li>
          ))}
        </ul>
      )}
      {hiddenTokens.length > 0 && (
        <>
          <h3>{t(locale, "wallet_tokens_hidden")}</h3>
          <p className="field-hint">{t(locale, "wallet_tokens_hidden_note")}</p>
          <ul className="asset-list compact">
            {hiddenTokens.map((h) => (
              <li key={h.address} className="asset-row">
                <span className="file-icon" aria-hidden>
                  <Coins size={16} />
                </span>
                <span className="asset-main">
                  <span className="asset-name">{h.symbol || shortAddress(h.address)}</span>
                  <span className="asset-meta mono">{h.address}</span>
                </span>
                <button
                  type="button"
                  className="secondary-button"
                  onClick={() => {
                    props.onRestoreToken(h.address);
                    setNotice({ key: "wallet_token_restored_ok", symbol: h.symbol || shortAddress(h.address) });
                  }}
                >
                  <RotateCcw size={14} aria-hidden />
                  <span>{t(locale, "wallet_token_restore")}</span>
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
      <h3>{t(locale, "wallet_add_token")}</h3>
      <p className="field-hint">{t(locale, "wallet_tokens_note")}</p>
      <form
        className="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <input
          value={input}
          placeholder="0x…"
          aria-label={t(locale, "wallet_token_address")}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => {
            setInput(e.target.value);
            setError(null);
          }}
        />
        <button type="submit" className="primary-button" disabled={adding || input.trim() === ""}>
          {adding ? <Loader2 size={16} className="spin" aria-hidden /> : <Plus size={16} aria-hidden />}
          <span>{t(locale, "wallet_add_token")}</span>
        </button>
      </form>
      {error && (
        <p className="field-hint error" role="alert">
          {"key" in error ? t(locale, error.key) : error.text}
        </p>
      )}
    </section>
  );
}
