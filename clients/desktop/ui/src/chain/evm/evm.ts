// The chain's EVM, reached over Ethereum JSON-RPC at "/evm/" of the gateway's origin: the EVM
// chain id, ERC-20 balances and transfers, the claim of vested mining rewards through the
// storage precompile, and the name service. Transactions are legacy (type 0) EIP-155 ones
// signed through a TxSigner.
import { bytesToHexString, hexStringToBytes } from "../../encoding/hex";
import type { TxSigner } from "../tx/txSigner";
import type { FetchLike } from "../http/exchange";
import { keccak256, signDigestWithSigner } from "../tx/keys";
import { concat, utf8 } from "../tx/protobuf";
import { type JsonRpcClient, jsonRpcClient, quantity, toQuantity } from "./jsonRpc";
import { rlpEncode, rlpInteger } from "./rlp";
import { checksumAddress } from "./checksumAddress";

export { checksumAddress } from "./checksumAddress";

export const ERC20_GAS_LIMIT = 120_000;
export const STORAGE_PRECOMPILE_ADDRESS = "0x0000000000000000000000000000000000000A03";
export const CLAIM_MINING_REWARDS_SELECTOR = "0x" + bytesToHexString(keccak256(utf8("claimMiningRewards()")).subarray(0, 4));
export const CLAIM_GAS_LIMIT = 300_000;
export const ONS_SUFFIX = ".zelk";
export const RESOLVE_TIMEOUT_MS = 12_000;
export const RECEIPT_POLLS = 20;
export const RECEIPT_POLL_MS = 1_500;

// The name-service contract of each network that has one. Only the test network's exists; a
// network without an entry resolves no names (a contract of another network could answer with
// that network's addresses).
export const ONS_CONTRACT_TESTNET = "0x4f4e530000000000000000000000000000000001";
export const ONS_CONTRACTS: Readonly<Record<string, string | undefined>> = { testnet: ONS_CONTRACT_TESTNET };

const ADDRESS = /0[xX][0-9a-fA-F]{40}(?![0-9a-fA-F])/;
const NAME = /[\p{L}\p{N}-]{1,63}\.(?:zelk|ost)/iu;

function originOf(url: string): string {
  return new URL(url).origin;
}

export function gatewayEvmRpcUrl(gatewayBaseUrl: string): string {
  if (gatewayBaseUrl.trim() === "") throw new Error("gateway base url is required to resolve the EVM chain id");
  return originOf(gatewayBaseUrl.trim()) + "/evm/";
}

export function evmRpcUrl(chainUrl: string): string {
  return originOf(chainUrl) + "/evm/";
}

async function withClient<T>(url: string, fetchImpl: FetchLike | undefined, run: (c: JsonRpcClient) => Promise<T>): Promise<T> {
  const client = jsonRpcClient(url, fetchImpl);
  try {
    return await run(client);
  } finally {
    client.close();
  }
}

async function chainIdOf(client: JsonRpcClient): Promise<number> {
  const raw = await client.call("eth_chainId", []);
  let id: bigint;
  try {
    id = quantity(raw, "chain id");
  } catch {
    throw new Error(`RPC returned an unusable chain id: ${String(raw)}`);
  }
  if (id <= 0n || id > BigInt(Number.MAX_SAFE_INTEGER)) throw new Error(`RPC returned an unusable chain id: ${id}`);
  return Number(id);
}

export async function resolveEvmChainId(rpcUrl: string, fetchImpl?: FetchLike): Promise<number> {
  return withClient(rpcUrl, fetchImpl, chainIdOf);
}

// ABI pieces.
function word(value: bigint): Uint8Array {
  const hex = value.toString(16).padStart(64, "0");
  if (hex.length > 64) throw new Error("value does not fit 256 bits");
  return hexStringToBytes(hex);
}

function addressWord(address: string): Uint8Array {
  const bytes = hexStringToBytes(address);
  if (bytes.length !== 20) throw new Error(`not an address: ${address}`);
  return concat([new Uint8Array(12), bytes]);
}

function selector(signature: string): Uint8Array {
  return keccak256(utf8(signature)).subarray(0, 4);
}

function hex0x(bytes: Uint8Array): string {
  return "0x" + bytesToHexString(bytes);
}

export function parseUnits(amount: string, decimals: number): bigint {
  const m = /^(\d*)(?:\.(\d*))?$/.exec(amount.trim());
  if (!m || (m[1] === "" && (m[2] ?? "") === "")) throw new Error(`invalid token amount: ${amount}`);
  const fraction = m[2] ?? "";
  if (fraction.replace(/0+$/, "").length > decimals) throw new Error(`token amount has more than ${decimals} decimals: ${amount}`);
  return BigInt((m[1] || "0") + fraction.padEnd(decimals, "0").slice(0, decimals));
}

// Whole token units: the integer part, a point and the fraction without trailing zeros but with
// at least one digit; no point at all for 0 decimals.
export function formatUnits(value: bigint, decimals: number): string {
  if (decimals === 0) return value.toString();
  const digits = value.toString().padStart(decimals + 1, "0");
  const whole = digits.slice(0, -decimals);
  const fraction = digits.slice(-decimals).replace(/0+$/, "") || "0";
  return `${whole}.${fraction}`;
}

export async function readErc20Balance(rpcUrl: string, token: string, owner: string, decimals: number, fetchImpl?: FetchLike): Promise<string> {
  return withClient(rpcUrl, fetchImpl, async (client) => {
    const data = hex0x(concat([selector("balanceOf(address)"), addressWord(owner)]));
    const raw = await client.call("eth_call", [{ to: token, data }, "latest"]);
    if (typeof raw !== "string" || !/^0x[0-9a-fA-F]{64}/.test(raw)) throw new Error(`RPC returned an unusable balance: ${String(raw)}`);
    return formatUnits(BigInt(raw.slice(0, 66)), decimals);
  });
}

export interface LegacyTx {
  chainId: number;
  nonce: bigint;
  gasPrice: bigint;
  gasLimit: number;
  to: string;
  value: bigint;
  data: Uint8Array;
}

function legacyFields(tx: LegacyTx): Uint8Array[] {
  return [rlpInteger(tx.nonce), rlpInteger(tx.gasPrice), rlpInteger(tx.gasLimit), hexStringToBytes(tx.to), rlpInteger(tx.value), tx.data];
}

// The EIP-155 hash a legacy transaction is signed over.
export function legacyTxHash(tx: LegacyTx): Uint8Array {
  return keccak256(rlpEncode([...legacyFields(tx), rlpInteger(tx.chainId), new Uint8Array(0), new Uint8Array(0)]));
}

function stripZeros(bytes: Uint8Array): Uint8Array {
  let i = 0;
  while (i < bytes.length && bytes[i] === 0) i++;
  return bytes.subarray(i);
}

// r ‖ s ‖ parity attached as v = chain id × 2 + 35 + parity.
export function serializeLegacyTx(tx: LegacyTx, signature: Uint8Array): Uint8Array {
  const v = BigInt(tx.chainId) * 2n + 35n + BigInt(signature[64]!);
  return rlpEncode([...legacyFields(tx), rlpInteger(v), stripZeros(signature.subarray(0, 32)), stripZeros(signature.subarray(32, 64))]);
}

export interface TransferResult {
  hash: string;
  confirmed: boolean;
  status: "confirmed" | "reverted" | "pending";
}

interface SendOptions {
  rpcUrl: string;
  signer: TxSigner;
  fetchImpl?: FetchLike;
  // Between receipt lookups; 1,500 ms unless a test gives another.
  pollIntervalMs?: number;
}

async function receiptOf(client: JsonRpcClient, hash: string): Promise<{ status?: unknown } | null> {
  try {
    const r = await client.call("eth_getTransactionReceipt", [hash]);
    return r !== null && typeof r === "object" ? (r as { status?: unknown }) : null;
  } catch {
    return null;
  }
}

async function sendLegacy(o: SendOptions, to: string, gasLimit: number, data: Uint8Array): Promise<TransferResult> {
  return withClient(o.rpcUrl, o.fetchImpl, async (client) => {
    const chainId = await chainIdOf(client);
    const nonce = quantity(await client.call("eth_getTransactionCount", [checksumAddress(o.signer.addressHex), "pending"]), "nonce");
    const priceRaw = await client.call("eth_gasPrice", []);
    if (priceRaw === null || priceRaw === undefined) throw new Error("RPC returned no gas price");
    const tx: LegacyTx = { chainId, nonce, gasPrice: quantity(priceRaw, "gas price"), gasLimit, to, value: 0n, data };
    const signature = await signDigestWithSigner(legacyTxHash(tx), o.signer);
    const raw = serializeLegacyTx(tx, signature);
    const sent = await client.call("eth_sendRawTransaction", [hex0x(raw)]);
    const hash = typeof sent === "string" ? sent : hex0x(keccak256(raw));
    let receipt = await receiptOf(client, hash);
    for (let i = 0; receipt === null && i < RECEIPT_POLLS; i++) {
      await new Promise((done) => setTimeout(done, o.pollIntervalMs ?? RECEIPT_POLL_MS));
      receipt = await receiptOf(client, hash);
    }
    if (receipt === null) return { hash, confirmed: false, status: "pending" };
    const ok = receipt.status === "0x1" || receipt.status === 1;
    return { hash, confirmed: ok, status: ok ? "confirmed" : "reverted" };
  });
}

export async function sendErc20TransferWithSigner(o: SendOptions & { contract: string; to: string; amount: string; decimals: number }): Promise<TransferResult> {
  const data = concat([selector("transfer(address,uint256)"), addressWord(o.to), word(parseUnits(o.amount, o.decimals))]);
  return sendLegacy(o, o.contract, ERC20_GAS_LIMIT, data);
}

export async function sendMiningClaimWithSigner(o: SendOptions & { gasLimit?: number }): Promise<TransferResult> {
  return sendLegacy(o, STORAGE_PRECOMPILE_ADDRESS, o.gasLimit ?? CLAIM_GAS_LIMIT, hexStringToBytes(CLAIM_MINING_REWARDS_SELECTOR));
}

// Name service.

export function findRecipientCandidate(text: string): { text: string; isName: boolean } | undefined {
  const address = ADDRESS.exec(text);
  if (address) return { text: address[0], isName: false };
  const name = NAME.exec(text);
  return name ? { text: name[0], isName: true } : undefined;
}

export function normalizeOnsName(text: string): string | undefined {
  let label = text.trim().toLowerCase();
  if (label.endsWith(".zelk")) label = label.slice(0, -5);
  else if (label.endsWith(".ost")) label = label.slice(0, -4);
  if (label.length < 1 || label.length > 63 || label.startsWith("-") || label.endsWith("-")) return undefined;
  return /^[a-z0-9\u4e00-\u9fff-]+$/u.test(label) ? label : undefined;
}

export function displayOnsName(label: string): string {
  return label === "" ? "" : label + ONS_SUFFIX;
}

function resolveCall(label: string): string {
  const bytes = utf8(label);
  const padded = concat([bytes, new Uint8Array((32 - (bytes.length % 32)) % 32)]);
  return hex0x(concat([selector("resolve(string)"), word(32n), word(BigInt(bytes.length)), padded]));
}

// The address a name resolves to on the given network, lower case; nothing for a network
// without a name-service contract, a time-out, a failed call, an undecodable answer or the
// zero address.
export async function resolveOnsName(rpcUrl: string, text: string, network: string, fetchImpl?: FetchLike): Promise<string | undefined> {
  const label = normalizeOnsName(text);
  const contract = Object.hasOwn(ONS_CONTRACTS, network) ? ONS_CONTRACTS[network] : undefined;
  if (label === undefined || !contract) return undefined;
  const client = jsonRpcClient(rpcUrl, fetchImpl);
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const timeout = new Promise<undefined>((done) => {
      timer = setTimeout(() => done(undefined), RESOLVE_TIMEOUT_MS);
    });
    const raw = await Promise.race([client.call("eth_call", [{ to: contract, data: resolveCall(label) }, "latest"]), timeout]);
    if (typeof raw !== "string" || !/^0x[0-9a-fA-F]{64}$/.test(raw) || !/^0x0{24}/.test(raw)) return undefined;
    const address = "0x" + raw.slice(26).toLowerCase();
    return /^0x0{40}$/.test(address) ? undefined : address;
  } catch {
    return undefined;
  } finally {
    clearTimeout(timer);
    client.close();
  }
}

export async function resolveRecipient(rpcUrl: string, text: string, network: string, fetchImpl?: FetchLike): Promise<string | undefined> {
  const t = text.trim();
  const found = findRecipientCandidate(t);
  if (found && !found.isName) return found.text;
  return resolveOnsName(rpcUrl, t, network, fetchImpl);
}
