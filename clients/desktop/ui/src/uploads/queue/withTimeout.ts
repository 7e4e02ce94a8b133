// Races a promise against a timer of at least 1 ms that fails with `message`; the timer is
// cleared however the race ends.
export function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expiry = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), Math.max(1, ms));
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}
