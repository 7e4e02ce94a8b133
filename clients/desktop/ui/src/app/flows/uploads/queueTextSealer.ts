// The upload queue's private texts sealed as the interface seals its other secrets: by the
// native secret store, under the same "safe:" prefix.
import { SAFE_PREFIX, SealingError, decryptSecretField, sealValue } from "../../../state/sealing";
import type { TextSealer } from "../../../uploads/queue/sealedTexts";

export const queueTextSealer: TextSealer = {
  async seal(plain) {
    const sealed = await sealValue(plain);
    if (!sealed) throw new SealingError("keyring_encrypt_failed");
    return sealed;
  },
  open: (sealed) => decryptSecretField(sealed),
  isSealed: (text) => text.startsWith(SAFE_PREFIX),
};
