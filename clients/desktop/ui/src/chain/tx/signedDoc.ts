// What a gateway-built transaction holds, read back from its sign document and raw bytes, and
// the checks both gateway-built kinds share: the signed document is the broadcast one, its
// chain is ours, and its fee and gas stay within what the client allows.
import { base64ToBytes, bytesToBase64 } from "../../encoding/base64";
import type { TxSigner } from "./txSigner";
import { ETH_SECP256K1_PUBKEY_URL } from "./envelope";
import { compressedPublicKey, keccak256, normalizePrivateKey, signDigestWithKey, signDigestWithSigner, signerPublicKey } from "./keys";
import { type WireField, bytesField, decodeAny, decodeCoin, firstBytes, parseWireFields, sameBytes, stringField, varintField } from "./protobuf";
import { GAS_PRICE_CEILING_WEI, OWNER_TX_FEE_TRUST_FACTOR, OWNER_TX_GAS_CEILING } from "./submit";

export interface DecodedSignDoc {
  body: WireField[];
  authInfo: WireField[];
  fee: WireField[] | undefined;
  chainId: string;
}

export function decodeBuiltTx(signDocBase64: string, txBytesBase64: string, expectedChainId?: string): DecodedSignDoc {
  const doc = parseWireFields(base64ToBytes(signDocBase64));
  const raw = parseWireFields(base64ToBytes(txBytesBase64));
  const body = firstBytes(doc, 1);
  const auth = firstBytes(doc, 2);
  if (!body || !auth || !sameBytes(body, firstBytes(raw, 1)) || !sameBytes(auth, firstBytes(raw, 2))) {
    throw new Error("sign_doc does not match tx_bytes");
  }
  const chainId = stringField(doc, 3);
  if (chainId === "") throw new Error("sign_doc is missing the chain id");
  if (expectedChainId && chainId !== expectedChainId) throw new Error(`sign_doc chain id ${chainId} does not match ${expectedChainId}`);
  const authInfo = parseWireFields(auth);
  const feeBytes = firstBytes(authInfo, 2);
  return { body: parseWireFields(body), authInfo, fee: feeBytes ? parseWireFields(feeBytes) : undefined, chainId };
}

export function bodyMessages(body: readonly WireField[]): { typeUrl: string; value: Uint8Array }[] {
  return bytesField(body, 1).map(decodeAny);
}

export interface RequestedMessage {
  type_url: string;
  value: unknown;
}

export function requestedJson(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value);
}

// The signed coins of a fee: one Coin of "wei" whose amount is exactly `expected`.
export function expectFeeCoin(fee: readonly WireField[], expected: string): void {
  const coins = bytesField(fee, 1).map(decodeCoin);
  if (coins.length !== 1 || coins[0]!.denom !== "wei" || coins[0]!.amount !== expected) {
    throw new Error("unsigned transaction fee does not match the request");
  }
  if (!/^\d+$/.test(expected) || BigInt(expected) === 0n) throw new Error("unsigned transaction fee is zero");
}

// The most a gateway-chosen fee may be: gas × price × 4, with the price capped by the client.
export function feeBound(gas: bigint, gasPriceWei: bigint): bigint {
  const price = gasPriceWei < GAS_PRICE_CEILING_WEI ? gasPriceWei : GAS_PRICE_CEILING_WEI;
  return gas * price * OWNER_TX_FEE_TRUST_FACTOR;
}

export function expectFeeWithinMarket(amount: string, gas: bigint, gasPriceWei: bigint): void {
  if (gasPriceWei > 0n && BigInt(amount) > feeBound(gas, gasPriceWei)) {
    throw new Error(`build response fee ${amount}wei is more than 4x the market price for ${gas} gas`);
  }
}

export function expectGasWithinBlock(gas: bigint): void {
  if (gas <= 0n) throw new Error("sign_doc has no gas limit");
  if (gas > BigInt(OWNER_TX_GAS_CEILING)) {
    throw new Error(`build response gas ${gas} is above the ${OWNER_TX_GAS_CEILING} one block can hold`);
  }
}

// The first signer info's public key, which must be an Ethereum-style key equal to `expected`.
export function expectSignerKey(authInfo: readonly WireField[], expected: Uint8Array, what: string): WireField[] {
  const info = firstBytes(authInfo, 1);
  if (!info) throw new Error("sign_doc has no signer info");
  const signerInfo = parseWireFields(info);
  const keyAny = firstBytes(signerInfo, 1);
  if (!keyAny) throw new Error("sign_doc has no public key");
  const key = decodeAny(keyAny);
  if (key.typeUrl !== ETH_SECP256K1_PUBKEY_URL) throw new Error(`unexpected signer public key type: ${key.typeUrl}`);
  if (!sameBytes(firstBytes(parseWireFields(key.value), 1), expected)) throw new Error(`sign_doc public key does not match ${what}`);
  return signerInfo;
}

export { varintField };

export interface SignatureParts {
  signature: string;
  publicKey: string;
}

export function signSignDoc(signDocBase64: string, privateKey: string): SignatureParts {
  const key = normalizePrivateKey(privateKey);
  const digest = keccak256(base64ToBytes(signDocBase64));
  return { signature: bytesToBase64(signDigestWithKey(digest, key)), publicKey: bytesToBase64(compressedPublicKey(key)) };
}

export async function signSignDocWithSigner(signDocBase64: string, signer: TxSigner): Promise<SignatureParts> {
  const digest = keccak256(base64ToBytes(signDocBase64));
  const signature = await signDigestWithSigner(digest, signer);
  return { signature: bytesToBase64(signature), publicKey: bytesToBase64(signerPublicKey(signer)) };
}
