// Receiving keys: an account publishes the compressed public key of its master encryption key
// so that others can seal data keys for it. A key registered before is replaced only with the
// user's consent: envelopes sealed to the old key no longer open once it is gone.
import { ApiError } from "../chain/http/apiError";
import type { ChainApi } from "../chain/chainApi";
import { accountBech32 } from "../chain/tx/addresses";
import { privateKeyAddress } from "../chain/tx/keys";
import { msgRegisterEncryptionKey } from "../chain/tx/messages";
import { DEFAULT_GAS_LIMIT, accountContext, submitStdTx } from "../chain/tx/submit";
import type { TxSigner } from "../chain/tx/txSigner";
import { encryptionPublicKeyFromPrivateKey } from "../keys/curve";
import { deriveMasterEncryptionKey } from "../keys/derivation";
import { KeyError } from "../keys/keyError";
import { requireAccepted } from "./txAnswer";

export const ENCRYPTION_KEY_PATH = "/agent-keys/encryption-key";
export const ENCRYPTION_KEY_MEMO = "zelk-encryption-key";

// 66 lower-case digits beginning "02" or "03", or null (no curve check here).
export function normalizeRegisteredKey(text: unknown): string | null {
  if (typeof text !== "string") return null;
  let t = text.trim();
  if (t.startsWith("0x") || t.startsWith("0X")) t = t.slice(2);
  t = t.toLowerCase();
  return /^0[23][0-9a-f]{64}$/.test(t) ? t : null;
}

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

export function resolveEncryptionPublicKey(o: { encryptionPublicKey?: string; privateKey?: string }): string {
  const given = o.encryptionPublicKey ? normalizeRegisteredKey(o.encryptionPublicKey) : null;
  if (given) return given;
  if (o.privateKey) return encryptionPublicKeyFromPrivateKey(deriveMasterEncryptionKey(o.privateKey)).compressed;
  throw new KeyError("a private key or a signer is required");
}

export interface RegistrationResult {
  sent: boolean;
  replacedPublicKey: string | null;
  // A different key is registered and the user did not agree to replace it: nothing was sent.
  keptPublicKey: string | null;
}

export interface EnsureRegisteredOptions {
  address: string;
  privateKey?: string;
  signer?: TxSigner;
  encryptionPublicKey?: string;
  gasLimit?: number;
  memo?: string;
  // Asked, with the registered key, before another key replaces it; without it nothing is
  // replaced. The first registration of an account asks nothing.
  confirmReplace?: (registeredPublicKey: string) => Promise<boolean>;
}

export async function ensureEncryptionKeyRegistered(api: ChainApi, o: EnsureRegisteredOptions): Promise<RegistrationResult> {
  const address = o.address.trim();
  if (!/^0x[0-9a-fA-F]{40}$/i.test(address)) throw new KeyError("encryption key registration needs the owner as a 0x account address");
  const resolve: { encryptionPublicKey?: string; privateKey?: string } = {};
  if (o.encryptionPublicKey) resolve.encryptionPublicKey = o.encryptionPublicKey;
  if (o.privateKey) resolve.privateKey = o.privateKey;
  const own = resolveEncryptionPublicKey(resolve);
  if (o.privateKey) {
    if (privateKeyAddress(o.privateKey).toLowerCase() !== address.toLowerCase()) {
      throw new KeyError("encryption key registration would be signed by a key that does not belong to this account");
    }
  } else if (!o.signer) {
    throw new KeyError("encryption key registration needs a private key or a signer");
  }
  const registered = await registeredEncryptionPublicKey(api, address);
  if (registered === own) return { sent: false, replacedPublicKey: null, keptPublicKey: null };
  if (registered !== null && !(o.confirmReplace && (await o.confirmReplace(registered)))) {
    return { sent: false, replacedPublicKey: null, keptPublicKey: registered };
  }
  const context = await accountContext(api, address);
  const message = msgRegisterEncryptionKey(accountBech32(address), own);
  const answer = await submitStdTx(api, [message], o.signer ?? o.privateKey ?? "", context, o.gasLimit ?? DEFAULT_GAS_LIMIT, o.memo ?? ENCRYPTION_KEY_MEMO);
  requireAccepted(answer, "register_encryption_key");
  return { sent: true, replacedPublicKey: registered, keptPublicKey: null };
}

export async function receivingEnabled(api: ChainApi, o: { address: string; encryptionPublicKey?: string; privateKey?: string }): Promise<boolean> {
  const resolve: { encryptionPublicKey?: string; privateKey?: string } = {};
  if (o.encryptionPublicKey) resolve.encryptionPublicKey = o.encryptionPublicKey;
  if (o.privateKey) resolve.privateKey = o.privateKey;
  const own = resolveEncryptionPublicKey(resolve);
  return (await registeredEncryptionPublicKey(api, o.address.trim())) === own;
}
