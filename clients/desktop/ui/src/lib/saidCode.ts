// A native refusal that names its interface text (its `said` member: the key of the text and
// its values) kept as one line of text where only text is kept (an upload task's `lastError`):
// "said:" and the key, the values and the refusal's own (English) message as JSON. Read back,
// it is written out in the language of the moment it is shown, as the refusal itself would have
// been; the message is for a key the tables do not hold.

const SAID_CODE = "said:";

export interface SaidText {
  readonly key: string;
  readonly values: Readonly<Record<string, string | number>>;
}

// The key and the values (texts and numbers only) of `said`, or null when it names no key.
function saidTextOf(said: unknown): SaidText | null {
  if (said === null || typeof said !== "object") return null;
  const { key, values } = said as { key?: unknown; values?: unknown };
  if (typeof key !== "string" || key === "") return null;
  const kept: Record<string, string | number> = {};
  if (values !== null && typeof values === "object" && !Array.isArray(values)) {
    for (const [name, value] of Object.entries(values)) if (typeof value === "string" || typeof value === "number") kept[name] = value;
  }
  return { key, values: kept };
}

// The said text of a failure (its `said` member), or null for any other failure.
export function saidTextOfError(error: unknown): SaidText | null {
  return error !== null && typeof error === "object" ? saidTextOf((error as { said?: unknown }).said) : null;
}

// The kept line of a failure that names its text, or null for any other failure.
export function saidCodeOf(error: unknown): string | null {
  const said = saidTextOfError(error);
  if (!said) return null;
  const message = (error as { message?: unknown }).message;
  return SAID_CODE + JSON.stringify({ ...said, message: typeof message === "string" ? message : "" });
}

// What a kept line names: its said text (null when it names no key) and its message; null for
// any other line (a code, a message).
export function saidOfCode(code: string): { said: SaidText | null; message: string } | null {
  if (!code.startsWith(SAID_CODE)) return null;
  let kept: unknown;
  try {
    kept = JSON.parse(code.slice(SAID_CODE.length));
  } catch {
    return null;
  }
  if (kept === null || typeof kept !== "object") return null;
  const message = (kept as { message?: unknown }).message;
  return { said: saidTextOf(kept), message: typeof message === "string" ? message : "" };
}
