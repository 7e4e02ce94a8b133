// Owner transactions built by the gateway: the client sends its messages as JSON to /tx/build,
// checks every field of the unsigned transaction it gets back against what it asked for, signs
// the sign document and posts the signature.
import { hexStringToBytes } from "../../encoding/hex";
import type { FetchLike } from "../http/exchange";
import type { ChainApi } from "../chainApi";
import type { TxSigner } from "./txSigner";
import { accountBech32, addressToBech32 } from "./addresses";
import { signedTxHash } from "./envelope";
import { postTxRoute, txBroadcast } from "./gatewayTx";
import type { JsonMessage } from "./jsonMessages";
import { normalizePrivateKey, ownerPublicKeyHex, privateKeyAddress } from "./keys";
import { verifyInnerPayload } from "./payloadChecks";
import { type WireField, stringField, varintField } from "./protobuf";
import { bodyMessages, decodeBuiltTx, expectFeeCoin, expectFeeWithinMarket, expectGasWithinBlock, expectSignerKey, signSignDoc, signSignDocWithSigner } from "./signedDoc";
import { resolveGasPriceWei } from "./gasPrice";

export interface OwnerTxRequest {
  signer: string;
  public_key: string;
  messages: { type_url: string; value: Record<string, unknown> }[];
  gas: number;
  fee: string;
  memo?: string;
}

export interface OwnerBuildAnswer {
  tx_bytes: string;
  sign_doc: string;
  signer: string;
  sign_mode: string;
  gas?: unknown;
  fee?: unknown;
  sequence?: unknown;
}

// An integer from text or number, or nothing when it does not parse.
export function asBigInt(value: unknown): bigint | undefined {
  if (typeof value === "number") return Number.isSafeInteger(value) ? BigInt(value) : undefined;
  if (typeof value === "bigint") return value;
  if (typeof value === "string" && /^\s*\d+\s*$/.test(value)) return BigInt(value.trim());
  return undefined;
}

export function masterMatchesAddress(master: string, address: string): boolean {
  const m = master.trim();
  if (/^cosmos1[0-9a-z]{20,}$/i.test(m)) return m.toLowerCase() === addressToBech32(address).toLowerCase();
  const hex = m.startsWith("0x") || m.startsWith("0X") ? m.slice(2) : m;
  return /^[0-9a-fA-F]{40}$/.test(hex) && ("0x" + hex).toLowerCase() === address.toLowerCase();
}

export function masterMatchesKey(master: string, privateKey: string): boolean {
  return masterMatchesAddress(master, privateKeyAddress(privateKey));
}

export function parseRelayMessageValue(value: unknown, i: number): Record<string, unknown> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(String(value));
  } catch {
    throw new Error(`message ${i}: value is not valid JSON`);
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) {
    throw new Error(`message ${i}: value must be a JSON object, not a JSON-encoded string or array`);
  }
  return parsed as Record<string, unknown>;
}

export function buildOwnerTxRequest(o: { signer: string; publicKey: string; messages: readonly JsonMessage[]; gas?: number; fee?: string; memo?: string }): OwnerTxRequest {
  const signer = o.signer.trim();
  if (signer === "") throw new Error("owner transaction requires a signer");
  const key = (o.publicKey.startsWith("0x") || o.publicKey.startsWith("0X") ? o.publicKey.slice(2) : o.publicKey).toLowerCase();
  if (!/^0[23][0-9a-f]{64}$/.test(key)) throw new Error("owner public key must be the compressed 33-byte secp256k1 key");
  if (o.messages.length === 0) throw new Error("owner transaction requires at least one message");
  const gas = o.gas ?? 0;
  if (!Number.isSafeInteger(gas) || gas < 0) throw new Error("owner transaction gas must be a non-negative safe integer");
  let fee = "";
  const given = (o.fee ?? "").trim();
  if (given !== "") {
    const m = /^(\d+)wei$/.exec(given);
    if (!m) throw new Error(`owner transaction fee must be a wei coin string (<amount>wei), got ${given.slice(0, 64)}`);
    if (gas <= 0) throw new Error("owner transaction fee needs an explicit gas limit: without one the gateway prices the fee itself");
    fee = BigInt(m[1]!).toString() + "wei";
  }
  const messages = o.messages.map((msg, i) => {
    if (typeof msg.type_url !== "string" || msg.type_url === "") throw new Error(`message ${i}: type_url is required`);
    return { type_url: msg.type_url, value: parseRelayMessageValue(msg.value, i) };
  });
  const request: OwnerTxRequest = { signer, public_key: key, messages, gas, fee };
  if (o.memo) request.memo = o.memo;
  return request;
}

export async function txBuild(base: string, request: OwnerTxRequest, fetchImpl?: FetchLike): Promise<OwnerBuildAnswer> {
  const answer = await postTxRoute(base, "/tx/build", request, "tx/build", fetchImpl);
  let doc: unknown;
  try {
    doc = JSON.parse(answer.text);
  } catch {
    throw new Error("tx/build returned a non-JSON response");
  }
  const a = (doc !== null && typeof doc === "object" ? doc : {}) as Record<string, unknown>;
  const text = (key: string) => (typeof a[key] === "string" ? (a[key] as string) : "");
  if (text("tx_bytes") === "") throw new Error("tx/build response is missing tx_bytes");
  if (text("sign_doc") === "") throw new Error("tx/build response is missing sign_doc");
  if (text("signer") === "") throw new Error("tx/build response is missing the signer");
  if (a.sign_mode !== "SIGN_MODE_DIRECT") throw new Error(`tx/build returned an unsupported sign mode: ${String(a.sign_mode)}`);
  return a as unknown as OwnerBuildAnswer;
}

export function resolveSignedGas(fee: readonly WireField[], request: OwnerTxRequest, answer: OwnerBuildAnswer): bigint {
  const signed = varintField(fee, 2);
  if (request.gas > 0) {
    if (signed !== BigInt(request.gas)) throw new Error("unsigned transaction gas limit does not match the request");
    return signed;
  }
  expectGasWithinBlock(signed);
  if (asBigInt(answer.gas) !== signed) throw new Error("build response must echo the gas limit it signed");
  return signed;
}

export function resolveSignedFee(request: OwnerTxRequest, answer: OwnerBuildAnswer): string {
  if (request.fee !== "") return request.fee.slice(0, -3);
  const m = typeof answer.fee === "string" ? /^(\d+)wei$/.exec(answer.fee) : null;
  if (!m) throw new Error("build response must echo the fee it signed");
  return m[1]!;
}

export function verifyOwnerTxBuild(answer: OwnerBuildAnswer, request: OwnerTxRequest, gasPriceWei: bigint, chainId?: string): void {
  if (answer.sign_mode !== "SIGN_MODE_DIRECT") throw new Error("build response is not a SIGN_MODE_DIRECT sign doc");
  if (String(answer.signer).toLowerCase() !== request.signer.toLowerCase()) {
    throw new Error(`build response signer ${String(answer.signer)} does not match ${request.signer}`);
  }
  const tx = decodeBuiltTx(answer.sign_doc, answer.tx_bytes, chainId);
  const messages = bodyMessages(tx.body);
  if (messages.length !== request.messages.length) throw new Error("unsigned transaction message count does not match the request");
  messages.forEach((msg, i) => {
    const want = request.messages[i]!;
    if (msg.typeUrl !== want.type_url) throw new Error(`unsigned transaction message ${i} type does not match the request`);
    verifyInnerPayload(msg.typeUrl, msg.value, JSON.stringify(want.value));
  });
  if (request.memo && stringField(tx.body, 2) !== request.memo) throw new Error("unsigned transaction memo does not match the request");
  if (!tx.fee) throw new Error("sign_doc has no fee");
  const gas = resolveSignedGas(tx.fee, request, answer);
  const amount = resolveSignedFee(request, answer);
  expectFeeCoin(tx.fee, amount);
  if (request.fee === "") expectFeeWithinMarket(amount, gas, gasPriceWei);
  const signerInfo = expectSignerKey(tx.authInfo, hexStringToBytes(request.public_key), "the owner key");
  const sequence = asBigInt(answer.sequence);
  if (sequence !== undefined && varintField(signerInfo, 3) !== sequence) throw new Error("sign_doc sequence does not match the build response");
}

export interface OwnerExecOptions {
  messages: readonly JsonMessage[];
  master?: string;
  signer?: TxSigner;
  privateKey?: string;
  gas?: number;
  fee?: string;
  memo?: string;
  gasPriceWei?: bigint;
  chainId?: string;
  fetchImpl?: FetchLike;
  onSigned?: (txHash: string) => void;
}

export const FOREIGN_OWNER_KEY = "the owner transaction would be signed by a key that does not belong to this wallet";

export async function ownerExec(api: ChainApi, o: OwnerExecOptions): Promise<Record<string, unknown>> {
  const key = o.signer ? undefined : normalizePrivateKey(o.privateKey ?? "");
  const address = o.signer ? o.signer.addressHex : privateKeyAddress(key!);
  if (o.master !== undefined && !(o.signer ? masterMatchesAddress(o.master, address) : masterMatchesKey(o.master, key!))) {
    throw new Error(FOREIGN_OWNER_KEY);
  }
  const gasPriceWei = o.gasPriceWei ?? (await resolveGasPriceWei(api));
  const publicKey = o.signer ? o.signer.compressedPublicKey.replace(/^0x/i, "").toLowerCase() : ownerPublicKeyHex(key!);
  const built: Parameters<typeof buildOwnerTxRequest>[0] = { signer: accountBech32(address), publicKey, messages: o.messages };
  if (o.gas !== undefined) built.gas = o.gas;
  if (o.fee !== undefined) built.fee = o.fee;
  if (o.memo !== undefined) built.memo = o.memo;
  const request = buildOwnerTxRequest(built);
  const chainId = o.chainId ?? (await api.getChainId());
  const fetchImpl = o.fetchImpl ?? api.getFetchImpl();
  const answer = await txBuild(api.getBaseUrl(), request, fetchImpl);
  verifyOwnerTxBuild(answer, request, gasPriceWei, chainId);
  const signed = o.signer ? await signSignDocWithSigner(answer.sign_doc, o.signer) : signSignDoc(answer.sign_doc, key!);
  o.onSigned?.(signedTxHash(answer.tx_bytes, signed.signature));
  return txBroadcast(api.getBaseUrl(), answer.tx_bytes, signed.signature, signed.publicKey, fetchImpl);
}
