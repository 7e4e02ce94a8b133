// What a faucet's answer says of the next claim, as the faucet gives it: how many claims its
// current window still allows and until when, or when the next claim may be made. Nothing when
// the answer names no time: the faucet's rule is its own and the interface states none of it.
import { moment, phrase, type Phrase } from "../../../texts/phrase";

export interface FaucetAnswer {
  ost_amount?: unknown;
  // The Unix second (or a date text) the current window ends at.
  next_claim_at?: unknown;
  // How many more claims the current window allows.
  claims_left?: unknown;
}

export function faucetQuota(answer: FaucetAnswer | null): Phrase | "" {
  const next = answer?.next_claim_at;
  if (next === undefined || next === null || next === "" || next === 0) return "";
  const at = new Date(typeof next === "number" ? next * 1000 : String(next)).getTime();
  if (!Number.isFinite(at)) return "";
  const left = answer?.claims_left;
  if (typeof left === "number" && Number.isInteger(left) && left > 0) return phrase("faucet_quota_left", { left, time: moment(at) });
  return phrase("faucet_quota", { time: moment(at) });
}
