// Ends a storage order as its owner: one MsgTerminateDeal in a standard transaction with the
// memo "zelk-terminate". A refusal by the chain fails with the chain's code and text.
import type { ChainApi } from "../../../chain/chainApi";
import { accountBech32 } from "../../../chain/tx/addresses";
import { msgTerminateDeal } from "../../../chain/tx/messages";
import { accountContext, submitStdTx } from "../../../chain/tx/submit";
import type { TxSigner } from "../../../chain/tx/txSigner";
import { requireAccepted } from "../../../keychain/txAnswer";

export const TERMINATE_MEMO = "zelk-terminate";

export async function sendTerminateDeal(api: ChainApi, owner: { master: string; signer: TxSigner }, intentId: string, gasLimit: number): Promise<Record<string, unknown>> {
  const context = await accountContext(api, owner.master);
  const answer = await submitStdTx(api, [msgTerminateDeal(accountBech32(owner.master), intentId)], owner.signer, context, gasLimit, TERMINATE_MEMO);
  return requireAccepted(answer, "terminate deal");
}
