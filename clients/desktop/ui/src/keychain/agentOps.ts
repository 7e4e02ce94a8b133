// Agent keys on the chain: an agent key is made on this device (signing key, encryption key,
// its escrow for the master and its data grant) and registered in one transaction together
// with the master's encryption key; later writes revoke it, change its expiry, limits, data
// grant or permission set, and set its per-token limits. Every write is a local transaction
// signed by the master's wallet; one the chain refuses fails with the chain's own text, so the
// page never keeps or shows a key that the chain did not take.
import { secp256k1 } from "@noble/curves/secp256k1";
import type { ChainApi } from "../chain/chainApi";
import { jsonRpcClient } from "../chain/evm/jsonRpc";
import { execAndBroadcast } from "../chain/tx/agentTx";
import { accountBech32 } from "../chain/tx/addresses";
import type { JsonMessage } from "../chain/tx/jsonMessages";
import {
  type ProtoMessage,
  msgRegisterAgentKey,
  msgRegisterEncryptionKey,
  msgRemoveTokenPolicy,
  msgRevokeAgentKey,
  msgSetTokenMode,
  msgSetTokenPolicy,
  msgUpdateAgentDataGrant,
  msgUpdateAgentKey,
  msgUpdateAgentPermissions,
} from "../chain/tx/messages";
import { DEFAULT_GAS_LIMIT, accountContext, submitStdTx } from "../chain/tx/submit";
import type { TxSigner } from "../chain/tx/txSigner";
import { type AgentDataGrant, type AgentKeyEscrow, buildDataGrant, escrowAgentEncryptionKey } from "../keys/agentGrants";
import { encodeAgentKey } from "../keys/agentKeyString";
import { addressOfPrivateKey, checksumAddress, encryptionPublicKeyFromPrivateKey, normalizeEncryptionPublicKey } from "../keys/curve";
import { deriveVaultKey } from "../keys/derivation";
import { hexToBytes, randomBytes } from "../keys/keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { KeyError } from "../keys/keyError";
import { validatePermissionSet } from "../keys/permissions";
import { normalizeLimit, normalizeToken } from "./agentRules";
import { requireAccepted, txHashOf } from "./txAnswer";
import type { TxKind } from "../lib/fault";

export const PROVISION_GAS_LIMIT = 1_200_000;
export const REVOKE_GAS_LIMIT = 1_000_000;
export const KEY_WRITE_GAS_LIMIT = 1_000_000;
export const MASTER_KEY_NEEDED = "a master encryption key, vault key or encryption public key is required";
export const SCOPE_MISMATCH = "data scope does not match the agent key data grant";

export interface CreatedAgentKey {
  agentKey: string;
  master: string;
  address: string;
  signingPrivateKey: string;
  signingPublicKey: string;
  signingCompressedPublicKey: string;
  encryptionPrivateKey: string;
  encryptionPublicKey: string;
  escrow: AgentKeyEscrow;
  dataScope: string[];
  dataGrant: AgentDataGrant | null;
}

export interface CreateAgentKeyOptions {
  master: string;
  masterVaultKey: Uint8Array;
  signingPrivateKey?: string;
  encryptionPrivateKey?: string;
  escrowNonce?: Uint8Array;
  // Nothing: no data grant; a list: a grant over those collections; empty: all data.
  dataScope?: readonly string[] | null;
  dataGrantNonce?: Uint8Array;
}

function hex0x(text: string): string {
  const t = text.trim();
  return "0x" + (t.startsWith("0x") || t.startsWith("0X") ? t.slice(2) : t).toLowerCase();
}

export async function createAgentKey(o: CreateAgentKeyOptions): Promise<CreatedAgentKey> {
  const signingPrivateKey = o.signingPrivateKey ? hex0x(o.signingPrivateKey) : "0x" + bytesToHexString(secp256k1.utils.randomPrivateKey());
  const encryptionPrivateKey = o.encryptionPrivateKey ? hex0x(o.encryptionPrivateKey) : "0x" + bytesToHexString(randomBytes(32));
  const signing = secp256k1.getPublicKey(hexToBytes(signingPrivateKey), false);
  const address = checksumAddress(addressOfPrivateKey(signingPrivateKey));
  const encryptionPublicKey = encryptionPublicKeyFromPrivateKey(encryptionPrivateKey).compressed;
  const escrow = await escrowAgentEncryptionKey(o.masterVaultKey, encryptionPrivateKey, address, o.escrowNonce);
  const scope = o.dataScope ? [...o.dataScope] : [];
  const dataGrant = o.dataScope ? await buildDataGrant(encryptionPrivateKey, address, o.masterVaultKey, scope, o.dataGrantNonce) : null;
  return {
    agentKey: encodeAgentKey({ master: o.master, signingPrivateKey, encryptionPrivateKey }),
    master: o.master.trim().toLowerCase(),
    address,
    signingPrivateKey,
    signingPublicKey: "0x" + bytesToHexString(signing),
    signingCompressedPublicKey: bytesToHexString(secp256k1.getPublicKey(hexToBytes(signingPrivateKey), true)),
    encryptionPrivateKey,
    encryptionPublicKey,
    escrow,
    dataScope: scope,
    dataGrant,
  };
}

export interface RegistrationOptions {
  masterBech32: string;
  masterEncryptionPublicKey: string;
  agent: CreatedAgentKey;
  permissions: readonly string[];
  expiresAtUnix: number;
  totalLimitWei?: string;
  dailyLimitWei?: string;
  // Absent: the agent's own scope; null: no grant; a list: exactly the agent's grant.
  dataScope?: readonly string[] | null;
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

export function agentRegistrationMessages(o: RegistrationOptions): ProtoMessage[] {
  validatePermissionSet(o.permissions);
  let scope: string[];
  if (o.dataScope === undefined) {
    scope = o.agent.dataGrant ? [...o.agent.dataScope] : [];
  } else if (o.dataScope === null) {
    if (o.agent.dataGrant) throw new KeyError(SCOPE_MISMATCH);
    scope = [];
  } else {
    if (!o.agent.dataGrant || !sameList(o.dataScope, o.agent.dataScope)) throw new KeyError(SCOPE_MISMATCH);
    scope = [...o.dataScope];
  }
  const grant = o.agent.dataGrant;
  return [
    msgRegisterEncryptionKey(o.masterBech32, o.masterEncryptionPublicKey),
    msgRegisterAgentKey({
      master: o.masterBech32,
      publicKey: o.agent.signingCompressedPublicKey,
      permissions: [...o.permissions],
      expiresAtUnix: o.expiresAtUnix,
      totalLimit: o.totalLimitWei || "0",
      dailyLimit: o.dailyLimitWei || "0",
      escrowedAgentEncKey: o.agent.escrow.escrowedAgentEncKey,
      escrowNonce: o.agent.escrow.escrowNonce,
      escrowAlgorithm: o.agent.escrow.escrowAlgorithm,
      encryptionPublicKey: o.agent.encryptionPublicKey,
      wrappedDataKey: grant?.wrappedDataKey ?? "",
      wrappedDataKeyNonce: grant?.wrappedDataKeyNonce ?? "",
      wrappedDataKeyAlgorithm: grant?.wrappedDataKeyAlgorithm ?? "",
      dataScope: scope,
    }),
  ];
}

export type RegisterStep = "context" | "keys" | "sign";

export interface MasterSigning {
  master: string;
  masterSigner?: TxSigner;
  masterPrivateKey?: string;
}

export interface RegisterAgentKeyOptions extends MasterSigning {
  masterVaultKey?: Uint8Array;
  masterEncryptionPrivateKey?: string;
  masterEncryptionPublicKey?: string;
  permissions: readonly string[];
  expiresAtUnix: number;
  totalLimitWei?: string;
  dailyLimitWei?: string;
  dataScope?: readonly string[] | null;
  onStep?: (step: RegisterStep) => void;
}

function signingKeyOf(o: MasterSigning): string | TxSigner {
  return o.masterSigner ?? o.masterPrivateKey ?? "";
}

export async function registerAgentKey(api: ChainApi, o: RegisterAgentKeyOptions): Promise<{ agent: CreatedAgentKey; txhash: string }> {
  o.onStep?.("context");
  const context = await accountContext(api, o.master);
  let vaultKey = o.masterVaultKey;
  if (!vaultKey) {
    if (!o.masterEncryptionPrivateKey) throw new KeyError(MASTER_KEY_NEEDED);
    vaultKey = await deriveVaultKey(o.masterEncryptionPrivateKey, o.master, context.chainId);
  }
  o.onStep?.("keys");
  const agent = await createAgentKey({ master: o.master, masterVaultKey: vaultKey, dataScope: o.dataScope ?? null });
  let masterKey: string;
  if (o.masterEncryptionPublicKey) masterKey = normalizeEncryptionPublicKey(o.masterEncryptionPublicKey).compressed;
  else if (o.masterEncryptionPrivateKey) masterKey = encryptionPublicKeyFromPrivateKey(o.masterEncryptionPrivateKey).compressed;
  else throw new KeyError(MASTER_KEY_NEEDED);
  const registration: RegistrationOptions = {
    masterBech32: accountBech32(o.master),
    masterEncryptionPublicKey: masterKey,
    agent,
    permissions: o.permissions,
    expiresAtUnix: o.expiresAtUnix,
  };
  if (o.totalLimitWei !== undefined) registration.totalLimitWei = o.totalLimitWei;
  if (o.dailyLimitWei !== undefined) registration.dailyLimitWei = o.dailyLimitWei;
  const messages = agentRegistrationMessages(registration);
  o.onStep?.("sign");
  const answer = await submitStdTx(api, messages, signingKeyOf(o), context, PROVISION_GAS_LIMIT, "zelk-agent-register");
  requireAccepted(answer, "register_agent_key");
  return { agent, txhash: txHashOf(answer) };
}

export interface AgentWrite extends MasterSigning {
  agentAddress: string;
}

async function submitAgentWrite(api: ChainApi, o: MasterSigning, message: ProtoMessage, gas: number, memo: string, kind: TxKind): Promise<Record<string, unknown>> {
  const context = await accountContext(api, o.master);
  return requireAccepted(await submitStdTx(api, [message], signingKeyOf(o), context, gas, memo), kind);
}

function parties(o: AgentWrite): [string, string] {
  return [accountBech32(o.master), accountBech32(o.agentAddress)];
}

export function revokeAgentKey(api: ChainApi, o: AgentWrite): Promise<Record<string, unknown>> {
  return submitAgentWrite(api, o, msgRevokeAgentKey(...parties(o)), REVOKE_GAS_LIMIT, "zelk-revoke", "revoke_agent_key");
}

export function updateAgentKey(api: ChainApi, o: AgentWrite & { expiresAtUnix: number; totalLimitWei: string; dailyLimitWei: string }): Promise<Record<string, unknown>> {
  const message = msgUpdateAgentKey(...parties(o), o.expiresAtUnix, o.totalLimitWei, o.dailyLimitWei);
  return submitAgentWrite(api, o, message, KEY_WRITE_GAS_LIMIT, "zelk-update", "update_agent_key");
}

export function updateAgentDataGrant(api: ChainApi, o: AgentWrite & AgentDataGrant & { dataScope: readonly string[] }): Promise<Record<string, unknown>> {
  const message = msgUpdateAgentDataGrant(...parties(o), o.wrappedDataKey, o.wrappedDataKeyNonce, o.wrappedDataKeyAlgorithm, [...o.dataScope]);
  return submitAgentWrite(api, o, message, KEY_WRITE_GAS_LIMIT, "zelk-update", "update_agent_key");
}

export async function updateAgentPermissions(api: ChainApi, o: AgentWrite & { permissions: readonly string[] }): Promise<Record<string, unknown>> {
  validatePermissionSet(o.permissions);
  return submitAgentWrite(api, o, msgUpdateAgentPermissions(...parties(o), [...o.permissions]), KEY_WRITE_GAS_LIMIT, "zelk-update", "update_agent_key");
}

export async function setTokenPolicy(api: ChainApi, o: AgentWrite & { token: string; perActionLimit: string; dailyLimit: string; dailyUsed?: string }): Promise<Record<string, unknown>> {
  const token = normalizeToken(o.token);
  const perAction = normalizeLimit("per_action_limit", o.perActionLimit);
  const daily = normalizeLimit("daily_limit", o.dailyLimit);
  const used = o.dailyUsed?.trim() ?? "";
  if (/^\d+$/.test(used) && daily !== "-1" && BigInt(daily) > 0n && BigInt(daily) < BigInt(used)) {
    throw new KeyError(`daily limit is below today's usage (${used})`);
  }
  return submitAgentWrite(api, o, msgSetTokenPolicy(...parties(o), token, perAction, daily), DEFAULT_GAS_LIMIT, "zelk-agent-set-token-policy", "set_token_policy");
}

export function removeTokenPolicy(api: ChainApi, o: AgentWrite & { token: string }): Promise<Record<string, unknown>> {
  const token = normalizeToken(o.token);
  return submitAgentWrite(api, o, msgRemoveTokenPolicy(...parties(o), token), DEFAULT_GAS_LIMIT, "zelk-agent-remove-token-policy", "remove_token_policy");
}

export async function setTokenMode(api: ChainApi, o: AgentWrite & { mode: string }): Promise<Record<string, unknown>> {
  if (o.mode !== "whitelist" && o.mode !== "all") throw new KeyError(`unknown token mode: ${o.mode}`);
  return submitAgentWrite(api, o, msgSetTokenMode(...parties(o), o.mode), DEFAULT_GAS_LIMIT, "zelk-agent-set-token-mode", "set_token_mode");
}

export interface AgentExecOptions {
  agentAddress: string;
  agentPrivateKey: string;
  messages: readonly JsonMessage[];
  gas?: number;
  fee?: string;
  memo?: string;
}

// Messages sent by an agent key itself, through the gateway's execution route, against the
// chain id the gateway reports.
export async function agentExec(api: ChainApi, o: AgentExecOptions): Promise<Record<string, unknown>> {
  const expectedChainId = await api.getChainId();
  const exec: Parameters<typeof execAndBroadcast>[4] = { expectedChainId };
  const fetchImpl = api.getFetchImpl();
  if (fetchImpl) exec.fetchImpl = fetchImpl;
  if (o.gas !== undefined) exec.gas = o.gas;
  if (o.fee !== undefined) exec.fee = o.fee;
  if (o.memo !== undefined) exec.memo = o.memo;
  return execAndBroadcast(api.getBaseUrl(), accountBech32(o.agentAddress), o.agentPrivateKey, o.messages, exec);
}

// An ABI-encoded string answer (offset, length, bytes); empty for anything that does not read.
function abiString(raw: unknown): string {
  if (typeof raw !== "string" || !/^0x([0-9a-fA-F]{2})*$/.test(raw)) return "";
  const bytes = hexToBytes(raw);
  if (bytes.length < 64) return "";
  const word = (at: number) => (at + 32 <= bytes.length ? Number(BigInt("0x" + bytesToHexString(bytes.subarray(at, at + 32)))) : -1);
  const offset = word(0);
  const length = offset >= 0 ? word(offset) : -1;
  if (offset < 0 || length < 0 || offset + 32 + length > bytes.length) return "";
  return new TextDecoder("utf-8", { fatal: false }).decode(bytes.subarray(offset + 32, offset + 32 + length));
}

const DECIMALS_SELECTOR = "0x313ce567";
const SYMBOL_SELECTOR = "0x95d89b41";

// The token's decimals (which must answer) and symbol (empty when it does not) over the EVM
// JSON-RPC endpoint.
export async function readTokenMeta(rpcUrl: string, token: string, fetchImpl?: Parameters<typeof jsonRpcClient>[1]): Promise<{ symbol: string; decimals: number }> {
  const to = normalizeToken(token);
  const client = jsonRpcClient(rpcUrl, fetchImpl);
  try {
    const raw = await client.call("eth_call", [{ to, data: DECIMALS_SELECTOR }, "latest"]);
    if (typeof raw !== "string" || !/^0x[0-9a-fA-F]{64}$/.test(raw) || BigInt(raw) > 255n) throw new Error(`token ${to} answered no decimals`);
    const decimals = Number(BigInt(raw));
    let symbol = "";
    try {
      symbol = abiString(await client.call("eth_call", [{ to, data: SYMBOL_SELECTOR }, "latest"]));
    } catch {
      symbol = "";
    }
    return { symbol, decimals };
  } finally {
    client.close();
  }
}
