import { formatRedeemCountdown, redeemRemainingSeconds } from "../../../mining/countdown";
import { miningText, miningTextf, type Locale } from "../../../mining/texts";
import { localDateTime } from "../../../ui/localTime";

// The stake while a redemption locks it: the time left, refreshed with `nowMs`, and when it
// unlocks; once no time is left and the chain has not yet paid out, only the settling note.
export function RedeemWindow({ locale, redeemAtUnix, nowMs, settling }: { locale: Locale; redeemAtUnix: number; nowMs: number; settling: boolean }) {
  if (settling) return <p className="field-hint redeem-window-settling">{miningText(locale, "min_redeem_settling")}</p>;
  const left = redeemRemainingSeconds(redeemAtUnix, Math.floor(nowMs / 1000));
  return (
    <div className="redeem-window" role="status">
      <div className="redeem-window-head">
        <span className="redeem-window-label">{miningText(locale, "min_redeem_pending")}</span>
        <span className="redeem-window-badge asset-status warn">{miningText(locale, "min_redeem_locked")}</span>
      </div>
      <strong className="redeem-window-count">{formatRedeemCountdown(left, locale)}</strong>
      <p className="field-hint">{miningTextf(locale, "min_redeem_matures", { time: localDateTime(locale, redeemAtUnix) })}</p>
      <p className="field-hint">{miningText(locale, "min_redeem_pending_note")}</p>
    </div>
  );
}
