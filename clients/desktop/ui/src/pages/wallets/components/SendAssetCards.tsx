// The send face's asset choice: the native token first, then one card per token row; the chosen
// card is pressed and checked. A token with a known balance of zero cannot be chosen unless it
// is the current choice.
import { Check } from "lucide-react";
import { formatTokenDecimal } from "../../../format/amounts";
import { TokenAvatar } from "../../../ui/TokenAvatar";
import type { TokenRow } from "../tokenRows";

export const NATIVE = "";

export function hasNoBalance(row: TokenRow): boolean {
  return row.balance !== "" && !/[1-9]/.test(row.balance);
}

function AssetCard({ symbol, balance, active, disabled, onPick }: { symbol: string; balance: string; active: boolean; disabled: boolean; onPick: () => void }) {
  return (
    <button type="button" className={`asset-row send-asset-card${active ? " active" : ""}`} aria-pressed={active} disabled={disabled} onClick={onPick}>
      <TokenAvatar symbol={symbol} size="sm" />
      <span className="send-asset-main">
        <span className="send-asset-symbol">{symbol}</span>
        <span className="send-asset-balance">{balance}</span>
      </span>
      {active && <Check size={14} className="send-asset-check" aria-hidden />}
    </button>
  );
}

export function SendAssetCards({ nativeBalance, rows, chosen, onChoose }: { nativeBalance: string; rows: readonly TokenRow[]; chosen: string; onChoose: (contract: string) => void }) {
  return (
    <div className="send-asset-grid">
      <AssetCard symbol="ZELK" balance={nativeBalance} active={chosen === NATIVE} disabled={false} onPick={() => onChoose(NATIVE)} />
      {rows.map((row) => {
        const active = row.contract.toLowerCase() === chosen.toLowerCase();
        return (
          <AssetCard
            key={row.contract}
            symbol={row.symbol}
            balance={row.balance === "" ? "—" : `${formatTokenDecimal(row.balance, 4)} ${row.symbol}`}
            active={active}
            disabled={!active && hasNoBalance(row)}
            onPick={() => onChoose(row.contract)}
          />
        );
      })}
    </div>
  );
}
