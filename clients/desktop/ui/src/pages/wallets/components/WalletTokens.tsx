// The assets column's token list: each token the account holds with its badge, symbol and
// balance, and the way to the token face.
import { formatTokenDecimal } from "../../../format/amounts";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { TokenAvatar } from "../../../ui/TokenAvatar";
import type { HeldToken } from "../heldTokens";

export function WalletTokens({ locale, tokens, onManage }: { locale: Locale; tokens: readonly HeldToken[]; onManage: () => void }) {
  return (
    <div className="wallet-tokens">
      <div className="card-head">
        <h3>{t(locale, "wallet_tokens")}</h3>
        <button type="button" className="link-button" onClick={onManage}>
          {t(locale, "wallet_tokens_manage")}
        </button>
      </div>
      {tokens.length === 0 ? (
        <p className="muted small">{t(locale, "wallet_tokens_empty")}</p>
      ) : (
        <ul className="wallet-token-list">
          {tokens.map((token) => (
            <li key={token.address || token.symbol} className="wallet-token-row" title={token.name || token.symbol}>
              <span className="token-mark">
                <TokenAvatar symbol={token.symbol} size="sm" />
              </span>
              <span className="wallet-token-symbol">{token.symbol}</span>
              <span className="wallet-token-balance mono">
                {formatTokenDecimal(token.balance, 4)} {token.symbol}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
