// The key envelopes of a new private intent: the data key wrapped for the owner (and, when
// asked, for the agent key that uploads), each published in its own transaction with an EIP-712
// authorisation signed by the owner or by the agent key.
import { throwIfAborted } from "../lib/async";
import { gatewayEvmRpcUrl, resolveEvmChainId } from "../chain/evm/evm";
import { privateKeyAddress } from "../chain/tx/keys";
import { putKeyEnvelopeJson } from "../keychain/envelopeTx";
import { deriveCollectionKey, deriveVaultKey } from "../keys/derivation";
import { envelopeAuthorization, envelopeAuthorizationWithSigner, missingEnvelopePermissions, type EnvelopeAuthorization } from "../keys/envelopeAuth";
import { buildAgentEnvelope, buildOwnerEnvelope, type EnvelopeRecord } from "../keys/envelopes";
import type { UploadGateway, UploadTxExecutor } from "./engineSeams";
import { KEY_ENVELOPE_GAS_LIMIT } from "./feeQuotes";
import { failedTxCode, MEMO_ENVELOPE, txFailedError, txHashOf, txLogOf, waitForTxSuccess, type InclusionOptions } from "./txOutcome";
import { sameIdText } from "../lib/sameIdText";

type DigestSigner = (digest: Uint8Array) => Promise<Uint8Array>;

// The upload options the envelopes read.
export interface KeyEnvelopeOptions {
  ownerVaultKey?: Uint8Array;
  ownerEncryptionPrivateKey?: string;
  collectionId?: string;
  grantAgentEnvelope?: boolean;
  ownerPrivateKey?: string;
  ownerSignDigest?: DigestSigner;
  owner?: { privateKey?: string; signer?: { signDigest: DigestSigner } };
  agent?: { privateKey?: string; encryptionPrivateKey?: string; permissions?: readonly string[] };
  uploadAuth?: { privateKey?: string; signDigest?: DigestSigner; evmChainId?: number; rpcUrl?: string };
  // How long and how often to wait for each envelope's block result.
  envelopeInclusion?: InclusionOptions;
}

export const ENVELOPE_SIGNER_MISSING = "writing a key envelope needs the owner signing key (ownerPrivateKey or owner.signer) or an Agent Key (agent.privateKey)";

function ownerKeyOf(o: KeyEnvelopeOptions, owner: string): string | undefined {
  if (o.ownerPrivateKey) return o.ownerPrivateKey;
  if (o.owner?.privateKey) return o.owner.privateKey;
  const auth = o.uploadAuth?.privateKey;
  if (auth) {
    try {
      if (sameIdText(privateKeyAddress(auth), owner)) return auth;
    } catch {
      return undefined;
    }
  }
  return undefined;
}

async function evmChainIdOf(api: UploadGateway, o: KeyEnvelopeOptions): Promise<number> {
  if (o.uploadAuth?.evmChainId !== undefined) return o.uploadAuth.evmChainId;
  return resolveEvmChainId(o.uploadAuth?.rpcUrl || gatewayEvmRpcUrl(api.getBaseUrl()));
}

function heldText(permissions: readonly string[] | undefined): string {
  return permissions && permissions.length > 0 ? permissions.join(" + ") : "no permissions";
}

// Writes the envelopes the options ask for and gives their transaction hashes in order.
export async function writeKeyEnvelopes(
  api: UploadGateway,
  intentId: string,
  owner: string,
  dataKey: Uint8Array,
  exec: UploadTxExecutor,
  o: KeyEnvelopeOptions,
  signal?: AbortSignal | null,
): Promise<string[]> {
  const chainId = await api.getChainId({ signal: signal ?? null });
  const envelopes: EnvelopeRecord[] = [];
  if (o.ownerVaultKey || o.ownerEncryptionPrivateKey) {
    const vaultKey = o.ownerVaultKey ?? (await deriveVaultKey(o.ownerEncryptionPrivateKey!, owner, chainId));
    const wrappingKey = o.collectionId ? await deriveCollectionKey(vaultKey, o.collectionId) : vaultKey;
    envelopes.push(await buildOwnerEnvelope(intentId, owner, dataKey, wrappingKey, chainId));
  }
  if (o.grantAgentEnvelope && o.agent?.encryptionPrivateKey && o.agent.privateKey) {
    const agentAddress = privateKeyAddress(o.agent.privateKey);
    const agentVault = await deriveVaultKey(o.agent.encryptionPrivateKey, agentAddress, chainId);
    envelopes.push(await buildAgentEnvelope(intentId, owner, agentAddress, dataKey, agentVault, chainId));
  }
  if (envelopes.length === 0) return [];

  const ownerKey = ownerKeyOf(o, owner);
  const ownerSigner = o.ownerSignDigest ?? o.owner?.signer?.signDigest ?? o.uploadAuth?.signDigest;
  const agentKey = o.agent?.privateKey;
  if (!ownerKey && !ownerSigner && !agentKey) throw new Error(ENVELOPE_SIGNER_MISSING);
  const evmChainId = await evmChainIdOf(api, o);

  const hashes: string[] = [];
  for (const envelope of envelopes) {
    throwIfAborted(signal);
    let auth: EnvelopeAuthorization;
    if (ownerKey) {
      auth = envelopeAuthorization(envelope, { ownerPrivateKey: ownerKey, evmChainId });
    } else if (ownerSigner) {
      auth = await envelopeAuthorizationWithSigner(envelope, { ownerAddress: owner, signDigest: ownerSigner, evmChainId });
    } else {
      const missing = missingEnvelopePermissions(envelope.recipientType, o.agent?.permissions);
      if (missing.length > 0) {
        if (envelope.recipientType !== "owner") continue;
        throw new Error(`publishing the self-read envelope needs the ${missing.join(" + ")} permission, but this Agent Key holds ${heldText(o.agent?.permissions)}`);
      }
      auth = envelopeAuthorization(envelope, { agentPrivateKey: agentKey!, evmChainId });
    }
    const result = await exec([putKeyEnvelopeJson(owner, intentId, auth)], { memo: MEMO_ENVELOPE, gas: Number(KEY_ENVELOPE_GAS_LIMIT) });
    const code = failedTxCode(result);
    if (code !== undefined) throw txFailedError("key_envelope", code, txLogOf(result));
    const hash = txHashOf(result);
    // The data key lives on chain only in its envelopes: one refused in its block would leave
    // a finished private file nobody can open.
    if (hash) await waitForTxSuccess(api, "key_envelope", hash, signal, o.envelopeInclusion);
    hashes.push(hash);
  }
  return hashes;
}
