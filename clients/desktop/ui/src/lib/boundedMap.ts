// A list's items through an asynchronous job, at most a few of them at once: the items are taken
// in order, each as soon as a job before it has ended, and the answers keep the items' places.
// The first job that fails fails the whole call at once, with its error, and no further item is
// taken (the jobs already under way end on their own; what they answer is dropped); a cancelled
// signal fails the call with the cancellation error before the next item is taken.
import { abortError } from "./async";

export async function boundedMap<T, R>(items: readonly T[], atOnce: number, job: (item: T, index: number) => Promise<R>, signal?: AbortSignal | null): Promise<R[]> {
  const out = new Array<R>(items.length);
  let next = 0;
  let failed = false;
  const lane = async () => {
    while (next < items.length && !failed) {
      const index = next++;
      try {
        if (signal?.aborted) throw abortError();
        out[index] = await job(items[index]!, index);
      } catch (err) {
        // Marked here, in the lane that failed: a lane whose job ends in the same turn takes no
        // further item.
        failed = true;
        throw err;
      }
    }
  };
  const lanes = Math.min(items.length, Math.max(1, Math.floor(atOnce) || 1));
  await Promise.all(Array.from({ length: lanes }, lane));
  return out;
}
