// Receiving keys: an account publishes the compressed public key of its master encryption key
// so that others can seal data keys for it. A key registered before is replaced only with the
// user's consent: envelopes sealed to the old key no longer open once it is gone.
import type { ChainApi } from "../chain/chainApi";
import { accountBech32 } from "../chain/tx/addresses";
import { privateKeyAddress } from "../chain/tx/keys";
import { msgRegisterEncryptionKey } from "../chain/tx/messages";
import { DEFAULT_GAS_LIMIT, accountContext, submitStdTx } from "../chain/tx/submit";
import type { TxSigner } from "../chain/tx/txSigner";
import { KeyError } from "../keys/keyError";
import { resolveEncryptionPublicKey } from "./ownEncryptionKey";
import { registeredEncryptionPublicKey } from "./registeredKey";
import { requireAccepted } from "./txAnswer";

export const ENCRYPTION_KEY_MEMO = "zelk-encryption-key";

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
