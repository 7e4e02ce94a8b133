import { aesGcmOpenOrRefuse, aesGcmSeal } from "./aesGcm";
import { agentAadAddress, deriveCollectionKey } from "./derivation";
import { concatBytes, fromBase64, hexToBytes, randomBytes, toBase64 } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { KeyError } from "./keyError";

// The two wraps that tie an agent key to its master: the agent's encryption key sealed for the
// master (escrow), and the keys the agent may read with sealed for the agent (data grant).

export const ESCROW_ALGORITHM = "AES-256-GCM/agent-escrow-v1";
export const DATA_GRANT_ALGORITHM = "AES-256-GCM/agent-data-grant-v1";
export const DATA_GRANT_AAD_PREFIX = "agent-data-grant-v1";

export interface AgentKeyEscrow {
  escrowedAgentEncKey: string;
  escrowNonce: string;
  escrowAlgorithm: string;
}

export interface AgentDataGrant {
  wrappedDataKey: string;
  wrappedDataKeyNonce: string;
  wrappedDataKeyAlgorithm: string;
}

function agentKeyBytes(agentEncryptionPrivateKeyHex: string): Uint8Array<ArrayBuffer> {
  let key: Uint8Array<ArrayBuffer>;
  try {
    key = hexToBytes(agentEncryptionPrivateKeyHex.trim());
  } catch {
    throw new KeyError("agent encryption private key must be 32 bytes");
  }
  if (key.length !== 32) throw new KeyError("agent encryption private key must be 32 bytes");
  return key;
}

function requireVaultKey(vaultKey: Uint8Array): void {
  if (vaultKey.length !== 32) throw new KeyError("vault key must be 32 bytes");
}

export async function escrowAgentEncryptionKey(masterVaultKey: Uint8Array, agentEncryptionPrivateKeyHex: string, agentAddress: string, nonce: Uint8Array = randomBytes(12)): Promise<AgentKeyEscrow> {
  const key = agentKeyBytes(agentEncryptionPrivateKeyHex);
  requireVaultKey(masterVaultKey);
  const aad = `${ESCROW_ALGORITHM}:${agentAadAddress(agentAddress)}`;
  const sealed = await aesGcmSeal(masterVaultKey, nonce, key, aad);
  return { escrowedAgentEncKey: toBase64(sealed), escrowNonce: toBase64(nonce), escrowAlgorithm: ESCROW_ALGORITHM };
}

// The escrow comes from the gateway's agent key records: any failure to open it, the tag check
// included, is a KeyError.
export async function recoverAgentEncryptionKey(masterVaultKey: Uint8Array, escrow: AgentKeyEscrow, agentAddress: string): Promise<Uint8Array<ArrayBuffer>> {
  const algorithm = escrow.escrowAlgorithm || ESCROW_ALGORITHM;
  if (algorithm !== ESCROW_ALGORITHM) throw new KeyError(`unsupported escrow algorithm: ${algorithm}`);
  requireVaultKey(masterVaultKey);
  const aad = `${ESCROW_ALGORITHM}:${agentAadAddress(agentAddress)}`;
  const sealed = fromBase64(escrow.escrowedAgentEncKey, "escrowed agent key");
  const nonce = fromBase64(escrow.escrowNonce, "escrow nonce");
  const plain = await aesGcmOpenOrRefuse(masterVaultKey, nonce, sealed, aad, "agent key escrow does not open");
  if (plain.length !== 32) throw new KeyError("recovered agent encryption private key must be 32 bytes");
  return plain;
}

// An empty scope grants "all data": the plaintext is the master vault key itself.
export async function buildDataGrant(
  agentEncryptionPrivateKeyHex: string,
  agentAddress: string,
  masterVaultKey: Uint8Array,
  dataScope: readonly string[] = [],
  nonce: Uint8Array = randomBytes(12),
): Promise<AgentDataGrant> {
  const aad = `${DATA_GRANT_AAD_PREFIX}:${agentAadAddress(agentAddress)}`;
  if (nonce.length !== 12) throw new KeyError("data grant nonce must be 12 bytes");
  requireVaultKey(masterVaultKey);
  const seen = new Set<string>();
  for (const id of dataScope) {
    if (id.trim() === "") throw new KeyError("data scope must not contain empty collection ids");
    if (seen.has(id)) throw new KeyError("data scope must not contain duplicates");
    seen.add(id);
  }
  const agentKey = agentKeyBytes(agentEncryptionPrivateKeyHex);
  const plaintext = dataScope.length === 0 ? masterVaultKey : concatBytes(...(await Promise.all(dataScope.map((id) => deriveCollectionKey(masterVaultKey, id)))));
  const sealed = await aesGcmSeal(agentKey, nonce, plaintext, aad);
  return { wrappedDataKey: bytesToHexString(sealed), wrappedDataKeyNonce: bytesToHexString(nonce), wrappedDataKeyAlgorithm: DATA_GRANT_ALGORITHM };
}
