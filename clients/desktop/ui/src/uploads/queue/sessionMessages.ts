// The two messages of a prepaid upload session, in the gateway's JSON form (keys in this
// order; byte fields standard base64; the signer a bech32 account address).
import { bytesToBase64 } from "../../encoding/base64";
import { addressToBech32, addressToBytes, hexBytes } from "../../chain/tx/addresses";
import type { JsonMessage } from "../../chain/tx/jsonMessages";
import { MSG } from "../../chain/tx/jsonMessages";

export const DEFAULT_SESSION_EXPIRY_SECONDS = 604_800;
export const CREATE_SESSION_GAS_LIMIT = 600_000;
export const CLOSE_SESSION_GAS_LIMIT = 500_000;
export const CREATE_SESSION_MEMO = "zelk-session-create";
export const CLOSE_SESSION_MEMO = "zelk-session-close";

// A text already in bech32 ("cosmos1...") as it is, else the bech32 form of a 0x address.
export function bech32Of(address: string): string {
  const t = address.trim();
  return t.startsWith("cosmos1") ? t : addressToBech32(t);
}

export interface CreateUploadSessionFields {
  owner: string;
  agent?: string;
  feeBudgetWei: string;
  gasBudgetWei: string;
  expiresUnix: number;
  plannedIntents: number;
  clientRef?: string;
}

export function buildCreateUploadSessionMessage(f: CreateUploadSessionFields): JsonMessage {
  const value: Record<string, unknown> = { signer: bech32Of(f.owner) };
  if (f.agent) value.agent = bytesToBase64(addressToBytes(f.agent));
  value.fee_budget = f.feeBudgetWei;
  value.gas_budget = f.gasBudgetWei;
  value.expires_unix = f.expiresUnix;
  value.planned_intents = Math.max(1, Math.trunc(f.plannedIntents));
  if (f.clientRef) value.client_ref = f.clientRef;
  return { type_url: MSG.createUploadSession, value: JSON.stringify(value) };
}

export function buildCloseUploadSessionMessage(owner: string, sessionId: string): JsonMessage {
  const value = { signer: bech32Of(owner), session_id: bytesToBase64(hexBytes(sessionId, 32)) };
  return { type_url: MSG.closeUploadSession, value: JSON.stringify(value) };
}
