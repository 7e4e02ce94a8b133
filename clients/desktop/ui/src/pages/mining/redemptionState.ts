// Where a redemption stands, from the miner record's `redeem_at_unix` and the time now:
// pending while seconds remain, settling once none do and the chain has not paid out yet.
import { redeemRemainingSeconds } from "../../mining/countdown";

export function redemptionState(redeemAtUnix: unknown, nowMs: number): { pending: boolean; settling: boolean } {
  const at = typeof redeemAtUnix === "number" ? redeemAtUnix : Number(redeemAtUnix);
  if (!Number.isFinite(at) || at <= 0) return { pending: false, settling: false };
  const left = redeemRemainingSeconds(at, Math.floor(nowMs / 1000));
  return { pending: left > 0, settling: left === 0 };
}
