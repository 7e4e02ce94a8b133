// Opening and closing a prepaid upload session through the owner's transaction path, and
// finding the opened session in the gateway's listing.
import type { ChainApi } from "../../chain/chainApi";
import type { OwnerExecOptions } from "../../chain/tx/ownerTx";
import { ownerExec } from "../../chain/tx/ownerTx";
import type { TxSigner } from "../../chain/tx/txSigner";
import {
  CLOSE_SESSION_GAS_LIMIT,
  CLOSE_SESSION_MEMO,
  CREATE_SESSION_GAS_LIMIT,
  CREATE_SESSION_MEMO,
  DEFAULT_SESSION_EXPIRY_SECONDS,
  bech32Of,
  buildCloseUploadSessionMessage,
  buildCreateUploadSessionMessage,
} from "./sessionMessages";
import type { UploadSessionView } from "./uploadSessionViews";
import { sameSessionId, sessionsOf } from "./uploadSessionViews";
import { sleep as waitFor } from "../../lib/async";

const CONFIRM_POLLS = 30;
const POLL_INTERVAL_MS = 1_000;

export interface UploadSessionGateway {
  listUploadSessions(owner: string): Promise<unknown>;
}

export interface SessionOwner {
  master: string;
  signer?: TxSigner;
  privateKey?: string;
}

// Runs the owner's transaction; by default `ownerExec` on the gateway client.
export type OwnerExecutor = (options: OwnerExecOptions) => Promise<Record<string, unknown>>;

export interface CreateUploadSessionRequest {
  owner: SessionOwner;
  agent?: string;
  feeBudgetWei: string;
  gasBudgetWei: string;
  plannedIntents: number;
  expiresInSeconds?: number;
  clientRef?: string;
  gas?: number;
}

export interface SessionCallOptions {
  exec?: OwnerExecutor;
  sleep?: (ms: number) => Promise<void>;
  nowUnix?: () => number;
}

function executor(api: UploadSessionGateway, options: SessionCallOptions): OwnerExecutor {
  return options.exec ?? ((o) => ownerExec(api as ChainApi, o));
}

function ownerFields(owner: SessionOwner): Pick<OwnerExecOptions, "master" | "signer" | "privateKey"> {
  const fields: Pick<OwnerExecOptions, "master" | "signer" | "privateKey"> = { master: owner.master };
  if (owner.signer) fields.signer = owner.signer;
  if (owner.privateKey) fields.privateKey = owner.privateKey;
  return fields;
}

async function listed(api: UploadSessionGateway, owner: string): Promise<UploadSessionView[]> {
  try {
    return sessionsOf(await api.listUploadSessions(owner));
  } catch {
    return [];
  }
}

function refusedCode(answer: Record<string, unknown>): number | undefined {
  const code = answer.code;
  return typeof code === "number" && code !== 0 ? code : undefined;
}

// An agent address in bech32, lower case; empty for none. A text that is neither bech32 nor a
// 0x address is compared as it is.
function agentOf(text: unknown): string {
  const t = typeof text === "string" ? text.trim().toLowerCase() : "";
  if (t === "") return "";
  try {
    return bech32Of(t).toLowerCase();
  } catch {
    return t;
  }
}

// The session a broadcast opened: with an id from the broadcast, the listed session of that id
// with the requested agent and planned count; without one, the first active session not listed
// before with that agent and planned count. A listed session that names another client
// reference than the one asked for is never taken: it belongs to another batch.
export function pickCreatedSession(
  sessions: readonly UploadSessionView[],
  seenBefore: ReadonlySet<string>,
  reportedId: string,
  agent: string,
  plannedIntents: number,
  clientRef = "",
): UploadSessionView | undefined {
  const wantAgent = agentOf(agent);
  const fits = (s: UploadSessionView) => agentOf(s.agent) === wantAgent && Number(s.planned_intents) === plannedIntents;
  if (reportedId !== "") return sessions.find((s) => sameSessionId(s.session_id, reportedId) && fits(s));
  const ownRef = (s: UploadSessionView) => clientRef === "" || typeof s.client_ref !== "string" || s.client_ref === "" || s.client_ref === clientRef;
  return sessions.find((s) => s.status === "active" && !seenBefore.has(s.session_id) && fits(s) && ownRef(s));
}

export async function createUploadSession(
  api: UploadSessionGateway,
  request: CreateUploadSessionRequest,
  options: SessionCallOptions = {},
): Promise<{ sessionId: string; session: UploadSessionView }> {
  const now = options.nowUnix?.() ?? Math.floor(Date.now() / 1000);
  const sleep = options.sleep ?? ((ms: number) => waitFor(ms));
  const planned = Math.max(1, Math.trunc(request.plannedIntents) || 1);
  const expiresIn = Math.max(60, Math.trunc(request.expiresInSeconds ?? DEFAULT_SESSION_EXPIRY_SECONDS) || 0);
  const owner = request.owner.master;
  const seenBefore = new Set((await listed(api, owner)).map((s) => s.session_id));
  const message = buildCreateUploadSessionMessage({
    owner,
    ...(request.agent ? { agent: request.agent } : {}),
    feeBudgetWei: request.feeBudgetWei,
    gasBudgetWei: request.gasBudgetWei,
    expiresUnix: now + expiresIn,
    plannedIntents: planned,
    ...(request.clientRef ? { clientRef: request.clientRef } : {}),
  });
  const answer = await executor(
    api,
    options,
  )({
    ...ownerFields(request.owner),
    messages: [message],
    gas: request.gas ?? CREATE_SESSION_GAS_LIMIT,
    memo: CREATE_SESSION_MEMO,
  });
  const code = refusedCode(answer);
  if (code !== undefined) throw new Error(`create upload session failed (code ${code})`);
  const reportedId = typeof answer.session_id === "string" ? answer.session_id.trim() : "";
  for (let poll = 0; poll < CONFIRM_POLLS; poll++) {
    if (poll > 0) await sleep(POLL_INTERVAL_MS);
    const found = pickCreatedSession(await listed(api, owner), seenBefore, reportedId, request.agent ?? "", planned, request.clientRef ?? "");
    if (found) return { sessionId: found.session_id, session: found };
  }
  throw new Error("upload session is not visible after broadcast");
}

// Closes the session; a broadcast the chain refused (a non-zero code) is a failure, so that the
// next settlement check closes again instead of waiting for a close that never happened.
export async function closeUploadSession(
  api: UploadSessionGateway,
  owner: SessionOwner,
  sessionId: string,
  gas: number = CLOSE_SESSION_GAS_LIMIT,
  options: SessionCallOptions = {},
): Promise<Record<string, unknown>> {
  const answer = await executor(
    api,
    options,
  )({
    ...ownerFields(owner),
    messages: [buildCloseUploadSessionMessage(owner.master, sessionId)],
    gas,
    memo: CLOSE_SESSION_MEMO,
  });
  const code = refusedCode(answer);
  if (code !== undefined) throw new Error(`close upload session failed (code ${code})`);
  return answer;
}
