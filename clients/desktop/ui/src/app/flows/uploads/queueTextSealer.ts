// The upload queue's private texts sealed as the interface seals its other secrets: by the
// native secret store (the services' sealing), under the same "safe:" prefix.
import { SAFE_PREFIX, SealingError } from "../../../state/sealedValue";
import type { TextSealer } from "../../../uploads/queue/sealedTexts";
import type { SealingServices } from "../../services/rootServices";

export function queueTextSealer(sealing: SealingServices): TextSealer {
  return {
    async seal(plain) {
      const sealed = await sealing.sealValue(plain);
      if (!sealed) throw new SealingError("keyring_encrypt_failed");
      return sealed;
    },
    open: (sealed) => sealing.openField(sealed),
    isSealed: (text) => text.startsWith(SAFE_PREFIX),
  };
}
