// Agent transactions: an agent key acts for its master through an authorisation exec message
// the gateway builds. The client checks the grantee and every inner message, and bounds the fee
// and gas the gateway chose as it does for owner transactions, then signs with the agent key.
import { apiRequest } from "../http/apiRequest";
import type { FetchLike } from "../http/exchange";
import { addressToBech32 } from "./addresses";
import { signedTxHash } from "./envelope";
import { postTxRoute, txBroadcast } from "./gatewayTx";
import type { JsonMessage } from "./jsonMessages";
import { compressedPublicKey, normalizePrivateKey, privateKeyAddress } from "./keys";
import { verifyInnerPayload } from "./payloadChecks";
import { bytesField, decodeAny, decodeCoin, parseWireFields, stringField, varintField } from "./protobuf";
import { bodyMessages, decodeBuiltTx, expectFeeCoin, expectFeeWithinMarket, expectGasWithinBlock, expectSignerKey, requestedJson, signSignDoc } from "./signedDoc";
import { FALLBACK_MIN_GAS_PRICE_WEI, resolveGasPriceWei } from "./gasPrice";

export const MSG_EXEC = "/cosmos.authz.v1beta1.MsgExec";

export interface ExecAnswer {
  tx_bytes: string;
  sign_doc: string;
  grantee: string;
}

export interface ExecOptions {
  gas?: number;
  fee?: string;
  memo?: string;
  expectedChainId?: string;
  // The market gas price the fee is bounded with (else the gateway's fee market is read).
  gasPriceWei?: bigint;
  fetchImpl?: FetchLike;
  onSigned?: (txHash: string) => void;
}

export async function txExec(base: string, agentAddress: string, messages: readonly JsonMessage[], o: ExecOptions = {}): Promise<ExecAnswer> {
  const body: Record<string, unknown> = {
    agent_address: agentAddress,
    messages: messages.map((m) => ({ type_url: m.type_url, value: JSON.parse(m.value) as unknown })),
  };
  if (o.gas !== undefined) body.gas = o.gas;
  if (o.fee !== undefined) body.fee = o.fee;
  if (o.memo !== undefined) body.memo = o.memo;
  const answer = await postTxRoute(base, "/tx/exec", body, "tx/exec", o.fetchImpl);
  return JSON.parse(answer.text) as ExecAnswer;
}

// What the client asked of the transaction's envelope: the agent's key, and the gas, fee and
// memo when it named them.
export interface ExecBounds {
  agentPublicKey?: Uint8Array;
  gas?: number;
  fee?: string;
  memo?: string;
  gasPriceWei?: bigint;
}

export function verifyGatewaySignDoc(answer: ExecAnswer, messages: readonly JsonMessage[], expectedChainId?: string, bounds: ExecBounds = {}): void {
  const tx = decodeBuiltTx(answer.sign_doc, answer.tx_bytes, expectedChainId);
  const outer = bodyMessages(tx.body);
  if (outer.length !== 1 || outer[0]!.typeUrl !== MSG_EXEC) throw new Error("unsigned transaction is not a single MsgExec");
  const exec = parseWireFields(outer[0]!.value);
  if (stringField(exec, 1).toLowerCase() !== String(answer.grantee).toLowerCase()) throw new Error("MsgExec grantee does not match the response");
  const inner = bytesField(exec, 2).map(decodeAny);
  if (inner.length !== messages.length) throw new Error("unsigned transaction message count does not match the request");
  inner.forEach((msg, i) => {
    const want = messages[i]!;
    if (msg.typeUrl !== want.type_url) throw new Error(`unsigned transaction message ${i} type does not match the request`);
    verifyInnerPayload(msg.typeUrl, msg.value, requestedJson(want.value));
  });
  if (exec.some((f) => f.field !== 1 && f.field !== 2) || bytesField(exec, 1).length !== 1) {
    throw new Error("unsigned transaction MsgExec carries fields the request did not ask for");
  }
  // The envelope: memo, gas and fee as for an owner transaction.
  if (bounds.memo && stringField(tx.body, 2) !== bounds.memo) throw new Error("unsigned transaction memo does not match the request");
  if (!tx.fee) throw new Error("sign_doc has no fee");
  const gas = varintField(tx.fee, 2);
  if (bounds.gas !== undefined && bounds.gas > 0) {
    if (gas !== BigInt(bounds.gas)) throw new Error("unsigned transaction gas limit does not match the request");
  } else {
    expectGasWithinBlock(gas);
  }
  const requestedFee = bounds.fee?.trim() ? /^(\d+)wei$/.exec(bounds.fee.trim()) : null;
  if (bounds.fee?.trim() && !requestedFee) throw new Error(`agent transaction fee must be a wei coin string (<amount>wei), got ${bounds.fee.trim().slice(0, 64)}`);
  const coins = bytesField(tx.fee, 1).map(decodeCoin);
  const amount = requestedFee ? BigInt(requestedFee[1]!).toString() : (coins[0]?.amount ?? "");
  expectFeeCoin(tx.fee, amount);
  if (!requestedFee) expectFeeWithinMarket(amount, gas, bounds.gasPriceWei ?? FALLBACK_MIN_GAS_PRICE_WEI);
  if (bounds.agentPublicKey) expectSignerKey(tx.authInfo, bounds.agentPublicKey, "the agent key");
}

export async function execAndBroadcast(base: string, agentAddress: string, agentPrivateKey: string, messages: readonly JsonMessage[], o: ExecOptions = {}): Promise<Record<string, unknown>> {
  const key = normalizePrivateKey(agentPrivateKey);
  const answer = await txExec(base, agentAddress, messages, o);
  if (String(answer?.grantee ?? "").toLowerCase() !== addressToBech32(privateKeyAddress(key)).toLowerCase()) {
    throw new Error("tx/exec grantee does not match the agent key");
  }
  const bounds: ExecBounds = { agentPublicKey: compressedPublicKey(key) };
  if (o.gas !== undefined) bounds.gas = o.gas;
  if (o.fee !== undefined) bounds.fee = o.fee;
  if (o.memo !== undefined) bounds.memo = o.memo;
  const market = { getFeeMarket: () => apiRequest(base, "/fee-market", o.fetchImpl ? { fetchImpl: o.fetchImpl } : {}) };
  bounds.gasPriceWei = o.gasPriceWei ?? (await resolveGasPriceWei(market));
  verifyGatewaySignDoc(answer, messages, o.expectedChainId, bounds);
  const signed = signSignDoc(answer.sign_doc, key);
  o.onSigned?.(signedTxHash(answer.tx_bytes, signed.signature));
  return txBroadcast(base, answer.tx_bytes, signed.signature, signed.publicKey, o.fetchImpl);
}
