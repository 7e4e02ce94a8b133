// Shares on the chain: the share code's transaction layer over the gateway (the owner's
// envelope put as a local transaction, an agent's through the agent path) and the revocation
// of a share.
import type { ChainApi } from "../chain/chainApi";
import { gatewayEvmRpcUrl, resolveEvmChainId } from "../chain/evm/evm";
import { accountBech32 } from "../chain/tx/addresses";
import { msgRevokeShare } from "../chain/tx/messages";
import { type AccountContext, DEFAULT_GAS_LIMIT, accountContext, submitStdTx } from "../chain/tx/submit";
import type { TxSigner } from "../chain/tx/txSigner";
import { KeyError } from "../keys/keyError";
import { type CreateShareOptions, type CreatedShare, type ShareChain, createShare } from "../keys/shares";
import { agentExec } from "./agentOps";
import { putKeyEnvelopeJson, putKeyEnvelopeMessage } from "./envelopeTx";
import { registeredEncryptionPublicKey } from "./registeredKey";
import { requireAccepted } from "./txAnswer";

export const REVOKE_SHARE_MEMO = "zelk-revoke-share";

export interface OwnerKey {
  owner: string;
  privateKey?: string;
  signer?: TxSigner;
}

function ownerKey(o: OwnerKey): string | TxSigner {
  return o.signer ?? o.privateKey ?? "";
}

// The transaction layer of one share creation: the owner's account context is read once and
// its chain id is the envelope's.
export function gatewayShareChain(api: ChainApi, o: OwnerKey): ShareChain {
  let context: Promise<AccountContext> | undefined;
  const ownContext = () => (context ??= accountContext(api, o.owner));
  return {
    evmChainId: () => resolveEvmChainId(gatewayEvmRpcUrl(api.getBaseUrl()), api.getFetchImpl()),
    chainId: async () => (await ownContext()).chainId,
    registeredEncryptionKey: (address) => registeredEncryptionPublicKey(api, address),
    async putKeyEnvelope(envelope, authorization, memo, agent) {
      if (agent) {
        const message = putKeyEnvelopeJson(o.owner, envelope.intentId, authorization);
        return agentExec(api, { agentAddress: agent.agentAddress, agentPrivateKey: agent.privateKey, messages: [message], memo });
      }
      const message = putKeyEnvelopeMessage(accountBech32(o.owner), envelope.intentId, authorization);
      return submitStdTx(api, [message], ownerKey(o), await ownContext(), DEFAULT_GAS_LIMIT, memo);
    },
    listShares: (filter) => api.listShares(filter),
    // Not yet in a block (404) and a failed read both count as not known yet.
    txResult: (hash) => api.getTxResult(hash).catch(() => null),
  };
}

// A share of one file created through the gateway; the chain's refusal fails with its text.
export function createGatewayShare(api: ChainApi, options: CreateShareOptions): Promise<CreatedShare> {
  const key: OwnerKey = { owner: options.owner };
  if (options.privateKey) key.privateKey = options.privateKey;
  if (options.signer) key.signer = options.signer as TxSigner;
  return createShare(gatewayShareChain(api, key), options);
}

export interface RevokeShareOptions extends OwnerKey {
  shareId: string;
}

// One MsgRevokeShare signed by the owner; the gateway's broadcast answer, or the chain's
// refusal as a failure.
export async function revokeShare(api: ChainApi, o: RevokeShareOptions): Promise<Record<string, unknown>> {
  const shareId = o.shareId.trim();
  if (!/^(0x)?[0-9a-fA-F]{64}$/.test(shareId)) throw new KeyError(`share id is not 32 bytes of hex: ${o.shareId}`);
  const context = await accountContext(api, o.owner);
  const answer = await submitStdTx(api, [msgRevokeShare(accountBech32(o.owner), shareId)], ownerKey(o), context, DEFAULT_GAS_LIMIT, REVOKE_SHARE_MEMO);
  return requireAccepted(answer, "share_revoked");
}
