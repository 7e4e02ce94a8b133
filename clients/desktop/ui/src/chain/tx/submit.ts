// Local transactions: the client encodes and signs them itself and posts the signed raw
// transaction; a refusal for want of gas is sent once more with a higher limit.
import { asObject } from "../answers";
import type { ChainApi } from "../chainApi";
import { segment } from "../paths";
import type { TxSigner } from "./txSigner";
import { type SignedTxParts, buildSignedTxPartsAsync } from "./envelope";
import { exchangeText, isOk, txBroadcast } from "./gatewayTx";
import { isPrivateKeyText, normalizePrivateKey, privateKeyAddress } from "./keys";
import type { ProtoMessage } from "./messages";
import { FALLBACK_MIN_GAS_PRICE_WEI, resolveGasPriceWei } from "./gasPrice";
import { DEFAULT_GAS_LIMIT } from "./gasLimit";

export { DEFAULT_GAS_LIMIT };
export const MAX_RETRY_GAS_LIMIT = 5_000_000;
export const OWNER_TX_GAS_CEILING = 28_000_000;
export const OWNER_TX_FEE_TRUST_FACTOR = 4n;
// The highest gas price the client accepts from a gateway when it bounds a fee the gateway
// chose: a hundred times the network's floor. A gateway that also reports an inflated fee
// market cannot raise the bound past it.
export const GAS_PRICE_CEILING_WEI = 100n * FALLBACK_MIN_GAS_PRICE_WEI;
export const ACCOUNT_NOT_ON_CHAIN = "account_not_on_chain";
export const KEYRING_LOCKED = "keyring_locked";

export interface AccountContext {
  chainId: string;
  accountNumber: bigint;
  sequence: bigint;
  gasPriceWei: bigint;
}

// A member of a JSON text read as an unsigned integer from the text itself, so values above
// 2^53 keep every digit; 0 when absent.
export function rawUint64Field(text: string, key: string): bigint {
  const escaped = key.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const m = new RegExp(`"${escaped}"\\s*:\\s*"?\\s*(\\d+)`).exec(text);
  return m ? BigInt(m[1]!) : 0n;
}

export async function accountContext(api: ChainApi, address: string): Promise<AccountContext> {
  const status = asObject(await api.getStatus());
  const raw = status.chain_id ?? status.chainId;
  const chainId = typeof raw === "string" ? raw.trim() : "";
  if (chainId === "") throw new Error("chain did not report a chain_id");
  const answer = await exchangeText(`${api.getBaseUrl()}/accounts/${segment(address, "address")}`, { method: "GET" }, api.getFetchImpl());
  if (answer.status === 404) throw new Error(ACCOUNT_NOT_ON_CHAIN);
  if (!isOk(answer.status)) throw new Error(`account lookup failed: ${answer.status}`);
  return {
    chainId,
    accountNumber: rawUint64Field(answer.text, "account_number"),
    sequence: rawUint64Field(answer.text, "nonce"),
    gasPriceWei: await resolveGasPriceWei(api),
  };
}

export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function isOutOfGas(err: unknown): boolean {
  const text = errorText(err).toLowerCase();
  return text.includes("out of gas") || text.includes("code 11");
}

export function escalatedGasLimit(limit: number, err: unknown): number | undefined {
  if (!Number.isSafeInteger(limit) || limit <= 0 || !isOutOfGas(err) || limit >= MAX_RETRY_GAS_LIMIT) return undefined;
  const m = /gasused:\s*(\d+)/i.exec(errorText(err));
  const used = m ? Number(m[1]) : 0;
  const next = Math.min(Math.max(limit * 2, 2 * used), MAX_RETRY_GAS_LIMIT);
  return next > limit ? next : undefined;
}

export async function broadcastSignedTx(api: ChainApi, parts: SignedTxParts): Promise<Record<string, unknown>> {
  return txBroadcast(api.getBaseUrl(), parts.txBase64, parts.signatureBase64, parts.publicKeyBase64, api.getFetchImpl());
}

export async function submitStdTx(
  api: ChainApi,
  messages: readonly ProtoMessage[],
  key: string | TxSigner,
  context: AccountContext,
  gasLimit: number = DEFAULT_GAS_LIMIT,
  memo = "",
): Promise<Record<string, unknown>> {
  let signer: TxSigner | undefined;
  let privateKey: string | undefined;
  if (typeof key === "string") {
    if (!isPrivateKeyText(key)) throw new Error(KEYRING_LOCKED);
    privateKey = normalizePrivateKey(key);
  } else {
    signer = key;
  }
  const address = signer?.addressHex ?? privateKeyAddress(privateKey!);
  let ctx = context;
  let gas = gasLimit;
  let escalated = false;
  for (;;) {
    try {
      const fee = { amount: (ctx.gasPriceWei * BigInt(gas)).toString(), denom: "wei", gas: BigInt(gas) };
      const options = { chainId: ctx.chainId, accountNumber: ctx.accountNumber, sequence: ctx.sequence, fee, memo, addressHex: address };
      const parts = await buildSignedTxPartsAsync(messages, signer ? { ...options, signer } : { ...options, privateKey: privateKey! });
      return await broadcastSignedTx(api, parts);
    } catch (err) {
      const next = escalated ? undefined : escalatedGasLimit(gas, err);
      if (next === undefined) throw err;
      escalated = true;
      ctx = await accountContext(api, address);
      gas = next;
    }
  }
}
