// Making the selected wallet's receiving (encryption) key known on the chain. It sends a
// transaction paid from the wallet, so it runs only when the user asks for it (the receiving
// card's button) or as an announced step of a flow the user confirmed, never by itself on a
// wallet selection and never while the interface is locked; it always passes the payment
// authorisation in the single operation queue.
import type { ChainApi } from "../../../chain/chainApi";
import { ensureEncryptionKeyRegistered, type RegistrationResult } from "../../../keychain/receiving";
import type { RootServices } from "../../services/rootServices";
import { DEFAULT_GAS_LIMIT } from "../../../chain/tx/submit";
import type { PaymentSummary } from "../../../lib/paymentSummary";

export const RECEIVING_KEY_LOCKED = "the interface is locked; unlock it before registering the receiving key";

export function receivingKeyFingerprint(address: string): string {
  return `receiving-register:${address.trim().toLowerCase()}`;
}

export interface ReceivingKeyRequest {
  api: ChainApi;
  address: string;
  unlocked: boolean;
  services: Pick<RootServices, "runPaid" | "txSigner" | "encryptionPublicKey">;
  // Asked before another device's registered key is replaced; without a yes nothing is sent.
  confirmReplace?: (registeredPublicKey: string) => Promise<boolean>;
  // What the PIN prompt shows of the registration.
  summary: PaymentSummary;
}

export async function registerReceivingKey(r: ReceivingKeyRequest): Promise<RegistrationResult> {
  if (!r.unlocked) throw new Error(RECEIVING_KEY_LOCKED);
  return r.services.runPaid(
    receivingKeyFingerprint(r.address),
    async () => {
      const signer = await r.services.txSigner(r.address);
      if (!signer) throw new Error("wallet is locked; unlock it before signing");
      const encryptionPublicKey = await r.services.encryptionPublicKey(r.address);
      const options: Parameters<typeof ensureEncryptionKeyRegistered>[1] = { address: r.address, signer };
      if (encryptionPublicKey) options.encryptionPublicKey = encryptionPublicKey;
      if (r.confirmReplace) options.confirmReplace = r.confirmReplace;
      return ensureEncryptionKeyRegistered(r.api, options);
    },
    { ...r.summary, gasLimit: DEFAULT_GAS_LIMIT },
  );
}
