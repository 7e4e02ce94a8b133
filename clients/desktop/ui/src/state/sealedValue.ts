// A value sealed by the native secret store: this prefix and the store's answer; and the
// failure of sealing one.
export const SAFE_PREFIX = "safe:";

export class SealingError extends Error {
  constructor(readonly code: "keyring_unavailable" | "keyring_encrypt_failed") {
    super(code);
    this.name = "SealingError";
  }
}
