// An account's own receiving key: the one given, in normal form, or the compressed public key of
// the master encryption key its private key derives (this needs the signing curve).
import { encryptionPublicKeyFromPrivateKey } from "../keys/curve";
import { deriveMasterEncryptionKey } from "../keys/derivation";
import { KeyError } from "../keys/keyError";
import { normalizeRegisteredKey } from "./receivingKeyText";

export function resolveEncryptionPublicKey(o: { encryptionPublicKey?: string; privateKey?: string }): string {
  const given = o.encryptionPublicKey ? normalizeRegisteredKey(o.encryptionPublicKey) : null;
  if (given) return given;
  if (o.privateKey) return encryptionPublicKeyFromPrivateKey(deriveMasterEncryptionKey(o.privateKey)).compressed;
  throw new KeyError("a private key or a signer is required");
}
