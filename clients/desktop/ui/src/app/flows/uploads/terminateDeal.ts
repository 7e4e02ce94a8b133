// One message of the owner in a standard transaction: the end of a storage order as its owner
// (MsgTerminateDeal, memo "zelk-terminate"), or another storage write of the upload flows. A
// refusal by the chain fails with the chain's code and text.
import type { ChainApi } from "../../../chain/chainApi";
import { accountBech32 } from "../../../chain/tx/addresses";
import { msgTerminateDeal, type ProtoMessage } from "../../../chain/tx/messages";
import { accountContext, submitStdTx } from "../../../chain/tx/submit";
import type { TxSigner } from "../../../chain/tx/txSigner";
import { requireAccepted } from "../../../keychain/txAnswer";
import type { TxKind } from "../../../lib/fault";

export const TERMINATE_MEMO = "zelk-terminate";

export async function sendOwnerMessage(
  api: ChainApi,
  owner: { master: string; signer: TxSigner },
  message: ProtoMessage,
  gasLimit: number,
  memo: string,
  what: TxKind,
): Promise<Record<string, unknown>> {
  const context = await accountContext(api, owner.master);
  const answer = await submitStdTx(api, [message], owner.signer, context, gasLimit, memo);
  return requireAccepted(answer, what);
}

export function sendTerminateDeal(api: ChainApi, owner: { master: string; signer: TxSigner }, intentId: string, gasLimit: number): Promise<Record<string, unknown>> {
  return sendOwnerMessage(api, owner, msgTerminateDeal(accountBech32(owner.master), intentId), gasLimit, TERMINATE_MEMO, "terminate_deal");
}
