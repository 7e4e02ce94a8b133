// The upload queue host of one wallet over the desktop: its engine, its sessions and records,
// and the store updates of its task events. A chunk of its own, loaded when a wallet's queue
// first starts.
import type { ChainApi } from "../../../chain/chainApi";
import { accountBech32 } from "../../../chain/tx/addresses";
import { execAndBroadcast } from "../../../chain/tx/agentTx";
import { requireAccepted } from "../../../keychain/txAnswer";
import { parseAgentKeyList } from "../../../keys/agentRecords";
import { uploadCompletedNotification, uploadFailedNotification } from "../../../format/notificationBuilders";
import { formatWeiOst } from "../../../format/amounts";
import { uploadErrorPhrase, uploadErrorText } from "../../../format/errors";
import { type Locale, t } from "../../../texts/translate";
import { closeUploadSession, createUploadSession } from "../../../uploads/queue/createUploadSession";
import { DesktopUploadQueueHost, desktopSourceCommands, type AgentSecret, type TaskSource } from "../../../uploads/queue/host";
import { isRetryableUploadError } from "../../../uploads/queue/errors";
import type { UploadTask } from "../../../uploads/queue/task";
import { storageTerminateGasLimit } from "../../../uploads/queue/terminateQuote";
import { committedSegmentsFromShards } from "../../../uploads/resumeRecords";
import { upload } from "../../../uploads/uploadRun";
import { createAgentUploadSigner, createOwnerUploadSigner } from "../../../uploads/uploadSigners";
import type { TxSigner } from "../../../chain/tx/txSigner";
import type { RootServices } from "../../services/rootServices";
import type { AppActions, AppStore } from "../../store/actions";
import { selectLocale } from "../../store/selectors";
import type { AgentSecretRecord } from "../../store/types";
import { appendTaskRecord, recordWriteKind, terminateTaskIntent, type RecordWriteDeps } from "./recordWrites";
import { sendOwnerMessage, TERMINATE_MEMO } from "./terminateDeal";
import { queueTextSealer } from "./queueTextSealer";
import { phrase, type PhraseValue } from "../../../texts/phrase";
import { sameIdText } from "../../../lib/sameIdText";

export type UploadHost = DesktopUploadQueueHost<ChainApi>;

// The queue's own transactions were authorised when their batch was enqueued.
const NO_AUTH = { auth: false } as const;

export interface HostSlot {
  host: UploadHost | null;
  // Loads and starts the selected wallet's host when it is not started yet (its first upload).
  demand: (() => Promise<UploadHost | null>) | null;
  // The native sources by task id, kept for the next host of the same store.
  sources: Map<string, TaskSource>;
  // Wallet addresses that had a host already in this life of the interface.
  seen: Set<string>;
  refundPending: Set<string>;
}

// The stored secret of one agent key of the wallet, opened where it is sealed (`openSecret`).
export async function agentSecretOf(records: readonly AgentSecretRecord[], master: string, agent: string, openSecret: RootServices["openSecret"]): Promise<AgentSecret | null> {
  const record = records.find((r) => sameIdText(r.master, master) && sameIdText(r.address, agent));
  if (!record || !record.signingPrivateKey) return null;
  const privateKey = await openSecret(record.signingPrivateKey);
  if (!privateKey) return null;
  const enc = record.encryptionPrivateKey ? await openSecret(record.encryptionPrivateKey) : null;
  return enc ? { privateKey, encryptionPrivateKey: enc } : { privateKey };
}

function displayName(task: UploadTask, locale: Locale): string {
  return task.fileName || t(locale, "notifications_text_label");
}

function namePhrase(task: UploadTask): PhraseValue {
  return task.fileName || phrase("notifications_text_label");
}

// `current` says whether the host these events come from is still the wallet's: a host stopped
// on a wallet switch writes no more tasks into the list.
function bindEvents(actions: AppActions, locale: () => Locale, current: () => boolean) {
  const assetId = (task: UploadTask) => `asset_${task.id}`;
  return {
    onChange: (tasks: UploadTask[]) => {
      if (current()) actions.patch({ uploadTasks: tasks });
    },
    onCompleted: (task: UploadTask, dataKey: string) => {
      const now = Date.now();
      actions.updateAsset(assetId(task), {
        status: "active",
        intentId: task.intentId,
        ...(dataKey ? { dataKeyBase64: dataKey } : {}),
        ...(task.descriptionIntentId ? { descriptionIntentId: task.descriptionIntentId } : {}),
        ...(task.durationSeconds > 0 ? { expiresAtUnix: Math.floor(now / 1000) + task.durationSeconds } : {}),
      });
      actions.setNotice(phrase("uploads_completed_notice", { name: namePhrase(task) }));
      actions.recordNotification(uploadCompletedNotification(locale(), { name: displayName(task, locale()), intentId: task.intentId, timestamp: now }));
      actions.refreshIntents();
    },
    onFailed: (task: UploadTask) => {
      actions.updateAsset(assetId(task), { status: "error", ...(task.intentId ? { intentId: task.intentId } : {}) });
      const reason = task.lastError ? uploadErrorText(locale(), task.lastError) : t(locale(), "up_failed");
      actions.setNotice(phrase("uploads_failed_notice", { name: namePhrase(task), reason: task.lastError ? uploadErrorPhrase(task.lastError) : phrase("up_failed") }));
      actions.recordNotification(uploadFailedNotification(locale(), { name: displayName(task, locale()), reason, timestamp: Date.now() }));
    },
    onTerminated: (task: UploadTask) => {
      actions.updateAsset(assetId(task), { status: "error" });
      const key = task.lastError === "deadline_close" ? "uploads_auto_terminated" : "uploads_terminated_notice";
      actions.setNotice(phrase(key, { name: namePhrase(task) }));
      actions.refreshIntents();
    },
    onSessionSettled: (session: Record<string, unknown>) => {
      const wei = (v: unknown) => (typeof v === "string" && /^\d+$/.test(v) ? BigInt(v) : 0n);
      const back = wei(session.refunded_fee) + wei(session.refunded_gas);
      if (back > 0n) actions.setNotice(phrase("uploads_session_refunded", { amount: formatWeiOst(back) }));
    },
  };
}

export function createHost(slot: HostSlot, api: ChainApi, address: string, store: AppStore, actions: AppActions, signer: TxSigner, services: RootServices): UploadHost | null {
  const uploads = services.uploadSources();
  if (!uploads) return null;
  const queue = services.operationQueue;
  const locale = () => selectLocale(store.getState());
  let made: UploadHost | null = null;
  const events = bindEvents(actions, locale, () => made !== null && slot.host === made);
  const ecdh = services.ecdhProvider?.(address) ?? null;
  const owner = { master: address, signer };
  const firstForWallet = !slot.seen.has(address.toLowerCase());
  // The host's writes after an upload: as the task's agent key where it may manage data, else as
  // the owner.
  const writes: RecordWriteDeps = {
    master: address,
    agentPermissions: async (agent) => {
      const keys = parseAgentKeyList(await api.listAgentKeys(address));
      return keys.find((k) => sameIdText(k.agentAddress, agent))?.permissions ?? null;
    },
    agentSecret: (agent) => agentSecretOf(store.getState().desktop.agentSecrets, address, agent, services.openSecret),
    execAsAgent: async (agent, privateKey, message, memo) => requireAccepted(await execAndBroadcast(api.getBaseUrl(), accountBech32(agent), privateKey, [message], { memo }), recordWriteKind(memo)),
    sendAsOwner: (message, gasLimit, memo) => sendOwnerMessage(api, owner, message, gasLimit, memo, recordWriteKind(memo)),
  };
  slot.seen.add(address.toLowerCase());
  made = new DesktopUploadQueueHost<ChainApi>({
    textSealer: queueTextSealer(services.sealing),
    api,
    wallet: { address, signer },
    engine: {
      upload: (client, options) => upload(client, options),
      uploadSigner: (client, who) => ("agent" in who ? createAgentUploadSigner(client, who.agent) : createOwnerUploadSigner(client, { master: who.owner.master, signer: who.owner.signer })),
      committedSegmentsFromShards,
    },
    sources: slot.sources,
    funds: { balanceWei: async (a) => (await api.getBalance(a)).balance },
    terminateIntent: async (task) => {
      try {
        let intent: Record<string, unknown> | null = null;
        try {
          intent = (await api.getIntent(task.intentId)) as Record<string, unknown>;
        } catch {
          intent = null;
        }
        const finalized = intent?.status === "finalized";
        const committed = Number(intent?.committed_segments ?? task.segmentsDone) || 0;
        const total = Array.isArray(intent?.segments) ? intent.segments.length : task.segmentsTotal;
        await queue.run(() => terminateTaskIntent(writes, task, storageTerminateGasLimit(finalized, committed, total), TERMINATE_MEMO), undefined, NO_AUTH);
        return { ok: true };
      } catch (err) {
        return { ok: false, reason: err instanceof Error ? err.message : String(err), retryable: isRetryableUploadError(err) };
      }
    },
    appendRecord: (task) => queue.run(() => appendTaskRecord(writes, task), undefined, NO_AUTH),
    resolveAgentSecret: (agent) => agentSecretOf(store.getState().desktop.agentSecrets, address, agent, services.openSecret),
    ensureVaultKey: async () => (await services.vaultKey?.(address, store.getState().desktop.chainUrl)) ?? null,
    ...(ecdh ? { ecdhSharedSecret: ecdh } : {}),
    listAgentKeys: async () => {
      try {
        return parseAgentKeyList(await api.listAgentKeys(address));
      } catch {
        return [];
      }
    },
    ...desktopSourceCommands(uploads),
    createSession: (request) =>
      queue.run(
        () =>
          createUploadSession(api, {
            owner,
            agent: request.agentAddress,
            feeBudgetWei: request.feeBudgetWei,
            gasBudgetWei: request.gasBudgetWei,
            plannedIntents: request.plannedIntents,
            clientRef: request.batchId,
          }),
        undefined,
        NO_AUTH,
      ),
    closeSession: async (sessionId) => {
      try {
        const answer = await queue.run(() => closeUploadSession(api, owner, sessionId), undefined, NO_AUTH);
        slot.refundPending.delete(sessionId);
        return answer;
      } catch (err) {
        if (!slot.refundPending.has(sessionId)) {
          slot.refundPending.add(sessionId);
          actions.setNotice(phrase("uploads_session_refund_pending"));
        }
        throw err;
      }
    },
    queue,
    resumeUnpaidOnStart: firstForWallet,
    onChange: events.onChange,
    onCompleted: events.onCompleted,
    onFailed: events.onFailed,
    onTerminated: events.onTerminated,
    onSessionSettled: events.onSessionSettled,
  });
  return made;
}
