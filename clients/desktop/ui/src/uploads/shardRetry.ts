// When a failed shard request may be sent again, and how long to wait before it.
import { ApiError, isRetryableStatus } from "../chain/http/apiError";

export const DEFAULT_SHARD_RETRIES = 2;
export const RETRY_BASE_DELAY_MS = 400;
export const RETRY_MAX_DELAY_MS = 5_000;
// Failed requests of one chunk that are sent again before the shard fails.
export const CHUNK_RESUME_ATTEMPTS = 3;

// Only the gateway client's network and time-out failures and the answers that say "later"
// (408, 425, 429, 5xx) are worth repeating; a refusal, a missing authorisation or a bug is final.
export function isRetryableShardError(error: unknown): boolean {
  if (!(error instanceof ApiError)) return false;
  return error.kind === "network" || error.kind === "timeout" || isRetryableStatus(error.status);
}
