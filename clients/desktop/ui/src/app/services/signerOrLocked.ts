// A wallet's signer for a write that cannot go on without one: the services' signer, or the
// coded "wallet is locked" refusal when the wallet has no key the signer opens.
import type { TxSigner } from "../../chain/tx/txSigner";
import { WALLET_LOCKED } from "../../state/signers";
import type { RootServices } from "./rootServices";

export { WALLET_LOCKED };

export async function signerOrLocked(services: Pick<RootServices, "txSigner">, address: string): Promise<TxSigner> {
  const signer = await services.txSigner(address);
  if (!signer) throw new Error(WALLET_LOCKED);
  return signer;
}
