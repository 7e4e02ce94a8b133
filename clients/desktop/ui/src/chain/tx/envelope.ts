// The chain framework's transaction envelope in SIGN_MODE_DIRECT with an Ethereum-style
// secp256k1 key: body, auth info, sign document and the signed raw transaction.
import { sha256 } from "@noble/hashes/sha2";
import { base64ToBytes, bytesToBase64 } from "../../encoding/base64";
import { bytesToHexString } from "../../encoding/hex";
import type { TxSigner } from "./txSigner";
import { compressedPublicKey, keccak256, normalizePrivateKey, signDigestWithKey, signDigestWithSigner, signerPublicKey } from "./keys";
import type { ProtoMessage } from "./messages";
import { any, concat, fieldBytes, fieldCoin, fieldString, fieldUint, firstBytes, parseWireFields } from "./protobuf";

export const SECP256K1_PUBKEY_URL = "/cosmos.evm.crypto.v1.ethsecp256k1.PubKey";
export const ETH_SECP256K1_PUBKEY_URL = SECP256K1_PUBKEY_URL;
const SIGN_MODE_DIRECT = 1;

export interface TxFee {
  amount: string;
  denom: string;
  gas: bigint | number;
}

export function txBody(messages: readonly ProtoMessage[], memo = ""): Uint8Array {
  return concat([...messages.map((m) => fieldBytes(1, any(m.typeUrl, m.body))), fieldString(2, memo)]);
}

export function authInfo(publicKey: Uint8Array, sequence: bigint | number, fee: TxFee): Uint8Array {
  const key = any(SECP256K1_PUBKEY_URL, fieldBytes(1, publicKey));
  const modeInfo = fieldBytes(1, fieldUint(1, SIGN_MODE_DIRECT));
  const signerInfo = concat([fieldBytes(1, key), fieldBytes(2, modeInfo), fieldUint(3, sequence)]);
  const feeBytes = concat([fieldCoin(1, fee.amount, fee.denom), fieldUint(2, fee.gas)]);
  return concat([fieldBytes(1, signerInfo), fieldBytes(2, feeBytes)]);
}

export function signDoc(body: Uint8Array, auth: Uint8Array, chainId: string, accountNumber: bigint | number): Uint8Array {
  return concat([fieldBytes(1, body), fieldBytes(2, auth), fieldString(3, chainId), fieldUint(4, accountNumber)]);
}

export function txRaw(body: Uint8Array, auth: Uint8Array, signature: Uint8Array): Uint8Array {
  return concat([fieldBytes(1, body), fieldBytes(2, auth), fieldBytes(3, signature)]);
}

export interface SignedTxParts {
  txBase64: string;
  signatureBase64: string;
  publicKeyBase64: string;
}

export interface SignOptions {
  privateKey?: string;
  signer?: TxSigner;
  addressHex?: string;
  chainId: string;
  accountNumber: bigint | number;
  sequence: bigint | number;
  fee: TxFee;
  memo?: string;
}

function assembleTxParts(body: Uint8Array, auth: Uint8Array, signature: Uint8Array, publicKey: Uint8Array): SignedTxParts {
  return {
    txBase64: bytesToBase64(txRaw(body, auth, signature)),
    signatureBase64: bytesToBase64(signature),
    publicKeyBase64: bytesToBase64(publicKey),
  };
}

function prepare(messages: readonly ProtoMessage[], publicKey: Uint8Array, o: SignOptions) {
  const body = txBody(messages, o.memo ?? "");
  const auth = authInfo(publicKey, o.sequence, o.fee);
  const digest = keccak256(signDoc(body, auth, o.chainId, o.accountNumber));
  return { body, auth, digest };
}

export function buildSignedTxParts(messages: readonly ProtoMessage[], o: SignOptions): SignedTxParts {
  if (!o.privateKey) throw new Error("buildSignedTxParts needs a private key; use buildSignedTxPartsAsync with a signer");
  const key = normalizePrivateKey(o.privateKey);
  const publicKey = compressedPublicKey(key);
  const { body, auth, digest } = prepare(messages, publicKey, o);
  return assembleTxParts(body, auth, signDigestWithKey(digest, key), publicKey);
}

export async function buildSignedTxPartsAsync(messages: readonly ProtoMessage[], o: SignOptions): Promise<SignedTxParts> {
  if (!o.signer) return buildSignedTxParts(messages, o);
  const publicKey = signerPublicKey(o.signer);
  const { body, auth, digest } = prepare(messages, publicKey, o);
  return assembleTxParts(body, auth, await signDigestWithSigner(digest, o.signer), publicKey);
}

// The hash under which the chain knows a transaction: SHA-256 of TxRaw (body, auth info, the
// signature), upper-case hexadecimal.
export function signedTxHash(txBase64: string, signatureBase64: string): string {
  const fields = parseWireFields(base64ToBytes(txBase64));
  const body = firstBytes(fields, 1);
  const auth = firstBytes(fields, 2);
  if (!body || !auth) throw new Error("tx_bytes is missing body or auth info");
  return bytesToHexString(sha256(txRaw(body, auth, base64ToBytes(signatureBase64)))).toUpperCase();
}
