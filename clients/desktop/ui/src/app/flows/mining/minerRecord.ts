// The miner record of the selected wallet as the mining page shows it: the gateway's record
// (it counts only with a `miner_address`), then its rewards split and per-day rows. A miner the
// gateway does not hold is no error; any other failure gives its description.
import type { ChainApi } from "../../../chain/chainApi";
import { ApiError } from "../../../chain/http/apiError";
import { describeError } from "../../../format/errors";
import { parseRewardDays, splitMiningRewards, type RewardDay, type RewardSplit } from "../../../mining/rewards";
import { t, type Locale } from "../../../texts/translate";
import { ZERO_REWARD_SPLIT } from "../../store/miningTypes";

export interface MinerRecordRead {
  record: Record<string, unknown> | null;
  rewardSplit: RewardSplit;
  rewardDays: RewardDay[];
  // The text shown when the record could not be read ("" otherwise).
  error: string;
  failed: boolean;
}

const NOT_FOUND = /miner not found|http 404/i;

export function isMinerNotFound(error: unknown): boolean {
  if (error instanceof ApiError && error.status === 404) return true;
  const text = error instanceof Error ? error.message : String(error);
  return NOT_FOUND.test(text);
}

const objectOf = (value: unknown): Record<string, unknown> | null => (value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null);

// The record itself, or the answer's "miner" member when the gateway wraps it.
function recordOf(answer: unknown): Record<string, unknown> | null {
  const top = objectOf(answer);
  const record = objectOf(top?.miner) ?? top;
  return typeof record?.miner_address === "string" && record.miner_address !== "" ? record : null;
}

const EMPTY: MinerRecordRead = { record: null, rewardSplit: ZERO_REWARD_SPLIT, rewardDays: [], error: "", failed: false };

export async function readMinerRecord(api: Pick<ChainApi, "getMiner" | "getMinerRewards">, address: string, locale: Locale): Promise<MinerRecordRead> {
  if (address === "") return EMPTY;
  let record: Record<string, unknown> | null;
  try {
    record = recordOf(await api.getMiner(address));
  } catch (error) {
    if (isMinerNotFound(error)) return EMPTY;
    return { ...EMPTY, error: describeError(error, locale, t(locale, "min_err_load_rewards")), failed: true };
  }
  if (record === null) return EMPTY;
  try {
    const rewards = objectOf(await api.getMinerRewards(address)) ?? {};
    return {
      record,
      rewardSplit: splitMiningRewards(rewards.total_earned_wei, rewards.total_released_wei, rewards.claimable_wei),
      rewardDays: parseRewardDays(rewards.buckets),
      error: "",
      failed: false,
    };
  } catch {
    return { ...EMPTY, record };
  }
}
