// A rule's answer: the checked value, or the text key of what is wrong with the input.
export type CheckResult<T> = { ok: true; value: T } | { ok: false; error: string };
