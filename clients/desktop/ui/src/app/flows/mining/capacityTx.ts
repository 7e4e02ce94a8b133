// The capacity change's transaction: signed by the wallet's signer and sent, the chain's refusal
// a failure. Loaded by the flow only when a change is confirmed, since it brings the signing
// curve.
import type { ChainApi } from "../../../chain/chainApi";
import { accountBech32 } from "../../../chain/tx/addresses";
import { msgAdjustCapacity } from "../../../chain/tx/messages";
import { DEFAULT_GAS_LIMIT, accountContext, submitStdTx } from "../../../chain/tx/submit";
import type { TxSigner } from "../../../chain/tx/txSigner";
import { requireAccepted } from "../../../keychain/txAnswer";

export const ADJUST_CAPACITY_MEMO = "zelk-adjust-capacity";

export async function sendCapacityChange(api: ChainApi, signer: TxSigner, address: string, bytes: number): Promise<void> {
  const context = await accountContext(api, address);
  const answer = await submitStdTx(api, [msgAdjustCapacity(accountBech32(address), bytes)], signer, context, DEFAULT_GAS_LIMIT, ADJUST_CAPACITY_MEMO);
  requireAccepted(answer, "adjust_capacity");
}
