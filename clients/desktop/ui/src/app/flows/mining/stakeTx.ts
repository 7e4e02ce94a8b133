// A stake transaction (the mining page's registration and redemption, the staking page's
// delegations and claims): signed, broadcast, and done only once its block holds it with code
// 0. The broadcast answer says only that it entered the mempool; a record read right after it
// would still show the stake as it was, and a refusal in the block would pass as done.
import type { ChainApi } from "../../../chain/chainApi";
import type { ProtoMessage } from "../../../chain/tx/messages";
import { type AccountContext, submitStdTx } from "../../../chain/tx/submit";
import type { TxSigner } from "../../../chain/tx/txSigner";
import { STAKE_GAS_LIMIT } from "../../../format/chainParams";
import type { TxKind } from "../../../lib/fault";
import { requireAccepted } from "../../../keychain/txAnswer";
import { waitForBlock } from "../deals/storageAction";

export async function sendStakeTx(api: ChainApi, what: TxKind, message: ProtoMessage, signer: TxSigner, context: AccountContext, memo: string): Promise<void> {
  const answer = requireAccepted(await submitStdTx(api, [message], signer, context, STAKE_GAS_LIMIT, memo), what);
  await waitForBlock(api, what, answer as Record<string, unknown>);
}
