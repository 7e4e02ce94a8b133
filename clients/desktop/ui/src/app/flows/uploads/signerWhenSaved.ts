// The wallet's signer for the upload queue, asked again while it is not there yet: the native
// signer opens the wallet's key from the stored state document, which a wallet made or imported
// a moment ago reaches only once its sealed save has finished, after the store already names
// the wallet.
import { isAbortError, sleep } from "../../../lib/async";

export const SIGNER_ATTEMPTS = 30;
export const SIGNER_RETRY_MS = 1_000;

// The first signer `ask` gives within `attempts` tries `delayMs` apart; the last failure when
// none came, the cancellation error once `signal` fires.
export async function signerWhenSaved<T>(ask: () => Promise<T>, signal: AbortSignal, attempts = SIGNER_ATTEMPTS, delayMs = SIGNER_RETRY_MS): Promise<T> {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await ask();
    } catch (err) {
      if (attempt >= attempts || isAbortError(err)) throw err;
      await sleep(delayMs, signal);
    }
  }
}
