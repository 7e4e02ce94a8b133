import { recoverAgentEncryptionKey } from "./agentGrants";
import { sameAccount } from "./accountAddress";
import { addressOfPublicKey } from "./curve";
import { deriveCollectionKey, deriveStorageVaultKey, deriveVaultKey } from "./derivation";
import { ECDH_WRAP_ALGORITHM, KEY_WRAP_ALGORITHM, ecdhUnwrap, ecdhUnwrapWithSharedSecret, openKeyWrapEnvelope, parseChainEnvelope, unwrap, verifyDataKey, type ChainEnvelope } from "./envelopes";
import { stripHexPrefix, toBase64 } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { KeyError } from "./keyError";

// Finding a file's data key among its envelopes: the address envelope through ECDH first, then
// the owner and agent envelopes under the vault keys the caller can derive, then the key of
// the file's collection.

export interface EnvelopeGateway {
  getIntent(id: string): Promise<unknown>;
  listKeyEnvelopes(filter: { intentId?: string; recipient?: string; recipientType?: string }): Promise<unknown>;
}

export interface AgentKeyRecordForRecovery {
  agent_pub?: unknown;
  escrowed_agent_enc_key?: unknown;
  escrow_nonce?: unknown;
  escrow_algorithm?: unknown;
}

export interface RecoverOptions {
  masterAddress: string;
  masterVaultKey?: Uint8Array;
  masterEncryptionPrivateKey?: string;
  ecdhSharedSecret?: (ephemeralPublicKey: string) => Promise<Uint8Array>;
  chainId?: string;
  agentKeys?: readonly AgentKeyRecordForRecovery[];
}

export const MASTER_KEY_REQUIRED = "master vault key or encryption key is required";

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function intentOf(answer: unknown): Record<string, unknown> {
  const top = record(answer);
  return top.intent !== undefined ? record(top.intent) : top;
}

async function envelopesOf(gateway: EnvelopeGateway, filter: Parameters<EnvelopeGateway["listKeyEnvelopes"]>[0]): Promise<ChainEnvelope[]> {
  const list = record(await gateway.listKeyEnvelopes(filter)).envelopes;
  return Array.isArray(list) ? list.map(parseChainEnvelope) : [];
}

export function agentAddressOf(agent: AgentKeyRecordForRecovery): string {
  return addressOfPublicKey(str(agent.agent_pub));
}

async function attempt<T>(run: () => Promise<T>): Promise<T | null> {
  try {
    return await run();
  } catch {
    return null;
  }
}

async function accepted(key: Uint8Array | null, own: string, expected: string): Promise<boolean> {
  return key !== null && (await verifyDataKey(key, own || expected)) && (await verifyDataKey(key, expected));
}

async function selectKeyWrapped(envelopes: ChainEnvelope[], candidates: Map<string, Uint8Array>, expected: string): Promise<Uint8Array | null> {
  for (const envelope of envelopes) {
    if (envelope.revoked || (envelope.recipientType !== "owner" && envelope.recipientType !== "agent")) continue;
    const vaultKey = candidates.get(envelope.recipient.toLowerCase());
    if (!vaultKey) continue;
    const key = await attempt(() => openKeyWrapEnvelope(envelope, vaultKey));
    if (await accepted(key, envelope.dataKeyHash, expected)) return key;
  }
  return null;
}

// The data key, or null for a public file or one no envelope of the caller opens.
export async function recoverDataKey(gateway: EnvelopeGateway, intentId: string, options: RecoverOptions): Promise<Uint8Array | null> {
  const intent = intentOf(await gateway.getIntent(intentId));
  const encryption = record(intent.encryption);
  const expected = stripHexPrefix(str(encryption.key_hash) || str(encryption.keyHash)).toLowerCase();
  if (expected === "") return null;
  const envelopes = await envelopesOf(gateway, { intentId });
  if (envelopes.length === 0) return null;

  const master = options.masterAddress.trim();
  const address = envelopes.find((e) => !e.revoked && e.recipientType === "address" && sameAccount(e.recipient, master) && e.algorithm === ECDH_WRAP_ALGORITHM);
  if (address && (options.ecdhSharedSecret || options.masterEncryptionPrivateKey)) {
    const derive = options.ecdhSharedSecret;
    const key = await attempt(async () =>
      derive ? ecdhUnwrapWithSharedSecret(address, await derive(address.ephemeralPublicKey), master) : ecdhUnwrap(address, options.masterEncryptionPrivateKey as string, master),
    );
    if (key !== null && (await verifyDataKey(key, expected))) return key;
  }

  const masterKey = master.toLowerCase();
  let masterVault = options.masterVaultKey;
  if (!masterVault && options.masterEncryptionPrivateKey) {
    masterVault = await deriveVaultKey(options.masterEncryptionPrivateKey, master, options.chainId ?? "");
  }
  if (!masterVault) throw new KeyError(MASTER_KEY_REQUIRED);
  const vault = masterVault;
  const candidates = new Map<string, Uint8Array>([[masterKey, vault]]);
  for (const agent of options.agentKeys ?? []) {
    const escrowed = str(agent.escrowed_agent_enc_key);
    const nonce = str(agent.escrow_nonce);
    if (str(agent.agent_pub) === "" || escrowed === "" || nonce === "") continue;
    await attempt(async () => {
      const agentAddress = agentAddressOf(agent);
      const encKey = await recoverAgentEncryptionKey(vault, { escrowedAgentEncKey: escrowed, escrowNonce: nonce, escrowAlgorithm: str(agent.escrow_algorithm) }, agentAddress);
      candidates.set(agentAddress, await deriveVaultKey(bytesToHexString(encKey), agentAddress, options.chainId ?? ""));
    });
  }
  const found = await selectKeyWrapped(envelopes, candidates, expected);
  if (found) return found;

  const collectionId = str(intent.collection_id) || str(intent.collectionId);
  if (collectionId !== "") {
    const collectionKey = await deriveCollectionKey(vault, collectionId);
    return selectKeyWrapped(envelopes, new Map([[masterKey, collectionKey]]), expected);
  }
  return null;
}

// The older owner-only path: the first owner envelope under the vault key, without a hash check.
export async function recoverDataKeyWithVaultKey(gateway: EnvelopeGateway, intentId: string, owner: string, vaultKey: Uint8Array): Promise<Uint8Array> {
  if (owner.trim() === "") throw new KeyError("owner is required to recover the data key");
  const envelopes = await envelopesOf(gateway, { intentId, recipient: owner, recipientType: "owner" });
  const envelope = envelopes.find((e) => e.recipientType === "owner");
  if (!envelope) throw new KeyError("owner key envelope not found");
  return unwrap(envelope.encryptedDataKey, envelope.nonce, vaultKey, envelope.algorithm || KEY_WRAP_ALGORITHM);
}

export async function recoverOwnerDataKey(gateway: EnvelopeGateway, intentId: string, owner: string, privateKeyText: string, vaultKey?: Uint8Array): Promise<Uint8Array> {
  if (owner.trim() === "" || (!vaultKey && privateKeyText === "")) throw new KeyError("owner and a master key are required to recover the data key");
  const key = vaultKey ?? (await deriveStorageVaultKey(privateKeyText, owner));
  return recoverDataKeyWithVaultKey(gateway, intentId, owner, key);
}

export async function recoverOwnerDataKeyBase64(gateway: EnvelopeGateway, intentId: string, owner: string, privateKeyText: string, vaultKey?: Uint8Array): Promise<string> {
  return toBase64(await recoverOwnerDataKey(gateway, intentId, owner, privateKeyText, vaultKey));
}

// The distinct lower-cased recipients of the intent's owner and address envelopes.
export async function decryptCapableAddresses(gateway: EnvelopeGateway, intentId: string): Promise<string[]> {
  const envelopes = await envelopesOf(gateway, { intentId });
  const out = new Set<string>();
  for (const e of envelopes) if ((e.recipientType === "owner" || e.recipientType === "address") && e.recipient !== "") out.add(e.recipient.toLowerCase());
  return [...out];
}
