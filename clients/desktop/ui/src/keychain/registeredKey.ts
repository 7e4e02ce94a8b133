// The receiving key an account has registered on the chain, read and compared without the signing
// curve: the receiving status reads it at every start, and only an account's own private key
// (never a key the signer gives) needs the curve, loaded then.
import { ApiError } from "../chain/http/apiError";
import type { ChainApi } from "../chain/chainApi";
import { normalizeRegisteredKey } from "./receivingKeyText";

export const ENCRYPTION_KEY_PATH = "/agent-keys/encryption-key";

export async function registeredEncryptionPublicKey(api: Pick<ChainApi, "request">, address: string): Promise<string | null> {
  let answer: unknown;
  try {
    answer = await api.request(`${ENCRYPTION_KEY_PATH}?owner=${encodeURIComponent(address)}`);
  } catch (err) {
    if (err instanceof ApiError && err.status === 404) return null;
    throw err;
  }
  const record = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  return normalizeRegisteredKey(record.encryption_public_key);
}

export async function receivingEnabled(api: Pick<ChainApi, "request">, o: { address: string; encryptionPublicKey?: string; privateKey?: string }): Promise<boolean> {
  const own = (o.encryptionPublicKey ? normalizeRegisteredKey(o.encryptionPublicKey) : null) ?? (await import("./ownEncryptionKey")).resolveEncryptionPublicKey(o);
  return (await registeredEncryptionPublicKey(api, o.address.trim())) === own;
}
