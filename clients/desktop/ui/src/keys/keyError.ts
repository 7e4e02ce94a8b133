// The one error type of the key code: every refusal of bad input (a malformed key, envelope,
// agent key string or share text) is a KeyError with its English message, so callers can tell
// a refusal from a fault of their own.
export class KeyError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "KeyError";
  }
}

// Runs a decoder of outside text and turns whatever a library throws on odd input into a
// KeyError carrying `context` and the library's message.
export function asKeyError<T>(context: string, run: () => T): T {
  try {
    return run();
  } catch (e) {
    if (e instanceof KeyError) throw e;
    throw new KeyError(`${context}: ${e instanceof Error ? e.message : String(e)}`);
  }
}

export async function asKeyErrorAsync<T>(context: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (e) {
    if (e instanceof KeyError) throw e;
    throw new KeyError(`${context}: ${e instanceof Error ? e.message : String(e)}`);
  }
}
