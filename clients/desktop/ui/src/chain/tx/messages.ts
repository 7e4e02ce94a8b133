// The messages the client encodes itself (local transactions), each as its type URL and
// protobuf bytes. Text fields are written only when not empty and numbers only when not 0.
import { hexBytes, stripHexPrefix, toValoper } from "./addresses";
import { concat, fieldBytes, fieldCoin, fieldInt64Like, fieldRepeatedString, fieldString, fieldUint } from "./protobuf";

export interface ProtoMessage {
  typeUrl: string;
  body: Uint8Array;
}

const STORAGE = "/zelk.storage.";
const AGENTKEY = "/zelk.agentkey.v1.";
const UINT32_MAX = 4_294_967_295;

function message(typeUrl: string, parts: Uint8Array[]): ProtoMessage {
  return { typeUrl, body: concat(parts) };
}

function optionalBytes(field: number, bytes: Uint8Array | undefined): Uint8Array {
  return bytes && bytes.length > 0 ? fieldBytes(field, bytes) : new Uint8Array(0);
}

function givenHex(text: string | undefined, expected?: number): Uint8Array | undefined {
  return text === undefined || text.trim() === "" ? undefined : hexBytes(text, expected);
}

export function msgSend(from: string, to: string, amount: string, denom = "wei"): ProtoMessage {
  return message("/cosmos.bank.v1beta1.MsgSend", [fieldString(1, from), fieldString(2, to), fieldCoin(3, amount, denom)]);
}

export function msgDelegate(delegator: string, validator: string, amount: string): ProtoMessage {
  return message("/cosmos.staking.v1beta1.MsgDelegate", [fieldString(1, delegator), fieldString(2, toValoper(validator)), fieldCoin(3, amount)]);
}

export function msgUndelegate(delegator: string, validator: string, amount: string): ProtoMessage {
  return message("/cosmos.staking.v1beta1.MsgUndelegate", [fieldString(1, delegator), fieldString(2, toValoper(validator)), fieldCoin(3, amount)]);
}

export function msgWithdrawDelegatorReward(delegator: string, validator: string): ProtoMessage {
  return message("/cosmos.distribution.v1beta1.MsgWithdrawDelegatorReward", [fieldString(1, delegator), fieldString(2, toValoper(validator))]);
}

export interface RegisterMinerRecord {
  signer: string;
  endpoint: string;
  capacityBytes: bigint | number;
  stake: string;
  publicKey: string;
}

export function msgRegisterMiner(r: RegisterMinerRecord): ProtoMessage {
  return message(STORAGE + "MsgRegisterMiner", [fieldString(1, r.signer), fieldString(2, r.endpoint), fieldUint(3, r.capacityBytes), fieldString(4, r.stake), fieldString(5, r.publicKey)]);
}

export function msgDeregisterMiner(signer: string): ProtoMessage {
  return message(STORAGE + "MsgDeregisterMiner", [fieldString(1, signer)]);
}

export function msgAdjustCapacity(signer: string, bytes: bigint | number): ProtoMessage {
  return message(STORAGE + "MsgAdjustCapacity", [fieldString(1, signer), fieldUint(2, bytes)]);
}

export function msgRenewDeal(signer: string, intentId: string, seconds: number | bigint): ProtoMessage {
  const s = BigInt(seconds);
  if (s < 0n || s > BigInt(UINT32_MAX)) throw new Error("duration_seconds must fit uint32");
  return message(STORAGE + "MsgRenewDeal", [fieldString(1, signer), fieldBytes(2, hexBytes(intentId, 32)), fieldUint(3, s)]);
}

export function msgTerminateDeal(signer: string, intentId: string): ProtoMessage {
  return message(STORAGE + "MsgTerminateDeal", [fieldString(1, signer), fieldBytes(2, hexBytes(intentId, 32))]);
}

export function msgPermanentFundTopUp(signer: string, intentId: string, amount: string): ProtoMessage {
  return message(STORAGE + "MsgTopUpPermanentFund", [fieldString(1, signer), fieldBytes(2, hexBytes(intentId, 32)), fieldString(3, amount)]);
}

export function msgCreateCollection(signer: string, name: string, description: string): ProtoMessage {
  return message(STORAGE + "MsgCreateCollection", [fieldString(1, signer), fieldString(2, name), fieldString(3, description)]);
}

export function msgAppendRecord(signer: string, collectionId: string, intentId: string, kind: string, key: string, parentRecord?: string, manifestRoot?: string): ProtoMessage {
  const parent = givenHex(parentRecord, 32);
  // The module requires the manifest root (32 bytes, all zero standing for none): it is always
  // written, where an empty one was refused in the block.
  const root = givenHex(manifestRoot, 32) ?? new Uint8Array(32);
  return message(STORAGE + "MsgAppendRecord", [
    fieldString(1, signer),
    fieldBytes(2, hexBytes(collectionId, 32)),
    fieldBytes(3, hexBytes(intentId, 32)),
    parent ? fieldBytes(4, parent) : new Uint8Array(0),
    fieldString(5, kind),
    fieldString(6, key),
    fieldBytes(7, root),
  ]);
}

// The fields of a key envelope both message forms carry.
export interface KeyEnvelopeFields {
  intentId: string;
  recipient: Uint8Array;
  recipientType: number;
  algorithm: string;
  encryptedDataKey: Uint8Array;
  dataKeyHash: Uint8Array;
  nonce: Uint8Array;
  ephemeralPublicKey?: Uint8Array;
  salt?: Uint8Array;
  listingId?: string;
  keyEpoch?: number;
  expiresAt?: number | bigint;
  deliverer?: Uint8Array;
}

export interface KeyEnvelopeRecord extends KeyEnvelopeFields {
  signer: string;
  signature: Uint8Array;
}

function allZero(bytes: Uint8Array): boolean {
  return bytes.every((b) => b === 0);
}

export function msgPutKeyEnvelope(r: KeyEnvelopeRecord): ProtoMessage {
  if (r.signature.length !== 65) throw new Error("envelope signature must be 65 bytes");
  return message(STORAGE + "MsgPutKeyEnvelope", [
    fieldString(1, r.signer),
    fieldBytes(2, hexBytes(r.intentId, 32)),
    fieldBytes(3, r.recipient),
    fieldUint(4, r.recipientType),
    fieldString(5, r.algorithm),
    fieldBytes(6, r.encryptedDataKey),
    fieldBytes(7, r.dataKeyHash),
    fieldBytes(8, r.nonce),
    optionalBytes(9, r.ephemeralPublicKey),
    optionalBytes(10, r.salt),
    fieldString(11, r.listingId),
    fieldUint(12, r.keyEpoch),
    fieldUint(13, r.expiresAt),
    r.deliverer && r.deliverer.length > 0 && !allZero(r.deliverer) ? fieldBytes(14, r.deliverer) : new Uint8Array(0),
    fieldBytes(15, r.signature),
  ]);
}

export function msgRevokeShare(signer: string, shareId: string): ProtoMessage {
  return message(STORAGE + "MsgRevokeShare", [fieldString(1, signer), fieldBytes(2, hexBytes(shareId, 32))]);
}

export function msgRegisterEncryptionKey(master: string, key: string): ProtoMessage {
  return message(AGENTKEY + "MsgRegisterEncryptionKey", [fieldString(1, master), fieldString(2, stripHexPrefix(key))]);
}

export interface RegisterAgentKeyRecord {
  master: string;
  publicKey: string;
  permissions: string[];
  expiresAtUnix: number | bigint;
  totalLimit?: string;
  dailyLimit?: string;
  escrowedAgentEncKey?: string;
  escrowNonce?: string;
  escrowAlgorithm?: string;
  encryptionPublicKey?: string;
  wrappedDataKey?: string;
  wrappedDataKeyNonce?: string;
  wrappedDataKeyAlgorithm?: string;
  dataScope?: string[];
}

export function msgRegisterAgentKey(r: RegisterAgentKeyRecord): ProtoMessage {
  return message(AGENTKEY + "MsgRegisterAgentKey", [
    fieldString(1, r.master),
    fieldString(3, stripHexPrefix(r.publicKey)),
    fieldRepeatedString(5, r.permissions),
    fieldInt64Like(6, r.expiresAtUnix),
    fieldString(7, r.totalLimit || "0"),
    fieldString(8, r.dailyLimit || "0"),
    fieldString(12, r.escrowedAgentEncKey),
    fieldString(13, r.escrowNonce),
    fieldString(14, r.escrowAlgorithm),
    fieldString(15, r.encryptionPublicKey === undefined ? undefined : stripHexPrefix(r.encryptionPublicKey)),
    fieldString(16, r.wrappedDataKey),
    fieldString(17, r.wrappedDataKeyNonce),
    fieldString(18, r.wrappedDataKeyAlgorithm),
    fieldRepeatedString(19, r.dataScope ?? []),
  ]);
}

export function msgRevokeAgentKey(master: string, agent: string): ProtoMessage {
  return message(AGENTKEY + "MsgRevokeAgentKey", [fieldString(1, master), fieldString(6, agent)]);
}

export function msgUpdateAgentKey(master: string, agent: string, expiry: number | bigint, totalLimit: string, dailyLimit: string): ProtoMessage {
  return message(AGENTKEY + "MsgUpdateAgentKey", [fieldString(1, master), fieldInt64Like(3, expiry), fieldString(4, totalLimit), fieldString(8, dailyLimit), fieldString(9, agent)]);
}

export function msgUpdateAgentDataGrant(master: string, agent: string, wrappedKey: string, nonce: string, algorithm: string, scope: string[]): ProtoMessage {
  return message(AGENTKEY + "MsgUpdateAgentKey", [
    fieldString(1, master),
    fieldString(9, agent),
    fieldUint(10, 1),
    fieldString(11, wrappedKey),
    fieldString(12, nonce),
    fieldString(13, algorithm),
    fieldRepeatedString(14, scope),
  ]);
}

export function msgUpdateAgentPermissions(master: string, agent: string, permissions: string[]): ProtoMessage {
  return message(AGENTKEY + "MsgUpdateAgentKey", [fieldString(1, master), fieldString(9, agent), fieldUint(15, 1), fieldRepeatedString(16, permissions)]);
}

export function msgSetTokenPolicy(master: string, agent: string, token: string, perActionLimit: string, dailyLimit: string): ProtoMessage {
  return message(AGENTKEY + "MsgSetTokenPolicy", [fieldString(1, master), fieldString(2, agent), fieldString(3, token.toLowerCase()), fieldString(4, perActionLimit), fieldString(5, dailyLimit)]);
}

export function msgRemoveTokenPolicy(master: string, agent: string, token: string): ProtoMessage {
  return message(AGENTKEY + "MsgRemoveTokenPolicy", [fieldString(1, master), fieldString(2, agent), fieldString(3, token.toLowerCase())]);
}

export function msgSetTokenMode(master: string, agent: string, mode: string): ProtoMessage {
  return message(AGENTKEY + "MsgSetTokenMode", [fieldString(1, master), fieldString(2, agent), fieldUint(3, mode === "all" ? 1 : 0)]);
}
