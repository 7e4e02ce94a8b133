// The rescue of a stuck upload: when the gateway says the miners assigned to an intent are gone
// and the chain allows it, the owner's MsgReassignShards lets new miners take the empty shard
// slots, and the queue task is resumed.
import type { ChainApi } from "../../chain/chainApi";
import type { OwnerExecOptions } from "../../chain/tx/ownerTx";
import { ownerExec } from "../../chain/tx/ownerTx";
import { msgReassignShards } from "../../chain/tx/jsonMessages";
import type { OperationQueue } from "../../security/opQueue";
import { opQueue } from "../../security/opQueue";
import type { PaymentSummary } from "../../lib/paymentSummary";
import type { TxSigner } from "../../chain/tx/txSigner";

export const REASSIGN_ERROR = {
  rejected: "reassign_tx_rejected",
  notStuck: "reassign_not_stuck",
  notReassignable: "reassign_not_reassignable",
} as const;
export const REASSIGN_MEMO = "zelk-reassign";

export function reassignFingerprint(master: string, intentId: string): string {
  return `reassign-shards:${master}:${intentId}`;
}

export interface RescueGateway {
  getStuckDiagnosis(intentId: string): Promise<{ stuck: boolean; reassignable: boolean; reason: string }>;
}

export type RescueExecutor = (options: OwnerExecOptions) => Promise<Record<string, unknown>>;

export interface ReassignRequest {
  master: string;
  signer?: TxSigner;
  privateKey?: string;
  intentId: string;
}

export interface RescueRequest extends ReassignRequest {
  resume: () => unknown;
}

export interface RescueResult {
  rescued: boolean;
  reason: string;
  txhash?: string;
}

// The answer's code as a number: a number, or a text of digits (some gateways quote it).
// Anything else counts as no code.
function answerCode(answer: Record<string, unknown>): number {
  const code = answer.code;
  if (typeof code === "number" && Number.isFinite(code)) return code;
  if (typeof code === "string" && /^\s*\d+\s*$/.test(code)) return Number(code);
  return 0;
}

export async function reassignShards(api: unknown, request: ReassignRequest, exec?: RescueExecutor): Promise<{ txhash: string; intentId: string }> {
  const run = exec ?? ((o: OwnerExecOptions) => ownerExec(api as ChainApi, o));
  const options: OwnerExecOptions = { master: request.master, messages: [msgReassignShards(request.master, request.intentId)], memo: REASSIGN_MEMO };
  if (request.signer) options.signer = request.signer;
  if (request.privateKey) options.privateKey = request.privateKey;
  const answer = await run(options);
  if (answerCode(answer) !== 0) throw new Error(REASSIGN_ERROR.rejected);
  return { txhash: typeof answer.txhash === "string" ? answer.txhash : "", intentId: request.intentId };
}

export async function rescueStuckUpload(api: RescueGateway, request: RescueRequest, exec?: RescueExecutor): Promise<RescueResult> {
  const diagnosis = await api.getStuckDiagnosis(request.intentId);
  const reason = typeof diagnosis.reason === "string" ? diagnosis.reason.trim() : "";
  if (!diagnosis.stuck) return { rescued: false, reason: reason || REASSIGN_ERROR.notStuck };
  if (!diagnosis.reassignable) return { rescued: false, reason: reason || REASSIGN_ERROR.notReassignable };
  const { txhash } = await reassignShards(api, request, exec);
  await request.resume();
  return { rescued: true, reason: "reassigned", txhash };
}

export interface RescueTaskRequest {
  api: RescueGateway;
  // The owner's transaction signer (the native signer of the unlocked wallet).
  signer: () => Promise<TxSigner | undefined>;
  intentId: string;
  master: string;
  resume: () => unknown;
  queue?: OperationQueue;
  exec?: RescueExecutor;
  // What the PIN prompt shows of the rescue.
  summary: PaymentSummary;
}

// The rescue as one operation of the operation queue, behind the payment authorisation for the
// rescue's fingerprint; a declined authorisation ends it before anything is sent.
export function runRescueUploadTask(request: RescueTaskRequest): Promise<RescueResult> {
  const queue = request.queue ?? opQueue;
  return queue.run(
    async () => {
      const signer = await request.signer();
      return rescueStuckUpload(request.api, { master: request.master, intentId: request.intentId, resume: request.resume, ...(signer ? { signer } : {}) }, request.exec);
    },
    undefined,
    { authFingerprint: reassignFingerprint(request.master, request.intentId), summary: request.summary },
  );
}
