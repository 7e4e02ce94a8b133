// The queue host's own chain writes after an upload ran: the record that adds a finished upload
// to its collection, and the end of a storage order (deadline closes). Each is tried first as an
// agent execution by the task's agent key when that key may manage data and its secret is on
// this device, and otherwise, or when that fails, as a standard transaction of the owner.
import { msgAppendRecordJson, msgTerminateDealJson, type JsonMessage } from "../../../chain/tx/jsonMessages";
import { accountBech32 } from "../../../chain/tx/addresses";
import { msgAppendRecord, msgTerminateDeal, type ProtoMessage } from "../../../chain/tx/messages";
import type { AgentSecret } from "../../../uploads/queue/host";
import type { UploadTask } from "../../../uploads/queue/task";
import type { TxKind } from "../../../lib/fault";

export const APPEND_RECORD_GAS_LIMIT = 300_000;
export const APPEND_RECORD_MEMO = "zelk-append-record";

// Whether an agent key holding these permissions may write for its owner here.
export function agentMayManage(permissions: readonly unknown[] | null | undefined): boolean {
  return (permissions ?? []).some((p) => typeof p === "string" && p.split(":")[0]!.trim() === "manage_data");
}

export interface RecordWriteDeps {
  master: string;
  // The task agent's permissions on the chain (none when unknown) and its stored secret.
  agentPermissions(agentAddress: string): Promise<readonly unknown[] | null>;
  agentSecret(agentAddress: string): Promise<AgentSecret | null>;
  // One message as an agent execution of the key; a refusal is thrown.
  execAsAgent(agentAddress: string, privateKey: string, message: JsonMessage, memo: string): Promise<unknown>;
  // A standard transaction of the owner; a refusal is thrown.
  sendAsOwner(message: ProtoMessage, gasLimit: number, memo: string): Promise<unknown>;
}

// The kind of transaction a write of these sends, by its memo: a collection record, else the
// termination of the task's order.
export function recordWriteKind(memo: string): TxKind {
  return memo === APPEND_RECORD_MEMO ? "append_record" : "terminate_deal";
}

// Runs the write as the agent when it qualifies, else (or when that fails) as the owner.
export async function agentThenOwner(
  deps: RecordWriteDeps,
  task: Pick<UploadTask, "agentAddress">,
  asAgent: JsonMessage,
  asOwner: ProtoMessage,
  gasLimit: number,
  memo: string,
): Promise<"agent" | "owner"> {
  const agent = task.agentAddress.trim();
  if (agent !== "") {
    try {
      const [permissions, secret] = await Promise.all([deps.agentPermissions(agent).catch(() => null), deps.agentSecret(agent).catch(() => null)]);
      if (secret?.privateKey && agentMayManage(permissions)) {
        await deps.execAsAgent(agent, secret.privateKey, asAgent, memo);
        return "agent";
      }
    } catch {
      // The owner below.
    }
  }
  await deps.sendAsOwner(asOwner, gasLimit, memo);
  return "owner";
}

// The collection record of a finished upload: the collection by id, else by name; the record's
// kind ("file" unless the task says) and key (its record digest).
export function appendRecordMessages(
  master: string,
  task: Pick<UploadTask, "collectionId" | "collectionName" | "intentId" | "recordKind" | "recordDigest">,
): { asAgent: JsonMessage; asOwner: ProtoMessage } {
  const collection = task.collectionId.trim() || task.collectionName.trim();
  const kind = task.recordKind.trim() || "file";
  const key = task.recordDigest;
  return {
    asAgent: msgAppendRecordJson(master, collection, task.intentId, { kind, key }),
    asOwner: msgAppendRecord(accountBech32(master), collection, task.intentId, kind, key),
  };
}

export async function appendTaskRecord(deps: RecordWriteDeps, task: UploadTask): Promise<boolean> {
  const { asAgent, asOwner } = appendRecordMessages(deps.master, task);
  await agentThenOwner(deps, task, asAgent, asOwner, APPEND_RECORD_GAS_LIMIT, APPEND_RECORD_MEMO);
  return true;
}

export async function terminateTaskIntent(deps: RecordWriteDeps, task: UploadTask, gasLimit: number, memo: string): Promise<void> {
  await agentThenOwner(deps, task, msgTerminateDealJson(deps.master, task.intentId), msgTerminateDeal(accountBech32(deps.master), task.intentId), gasLimit, memo);
}
