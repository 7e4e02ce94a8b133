// The task list's actions on the host of the selected wallet: pause, resume, retry, remove,
// rescue, and termination after a quote of what it costs and refunds.
import { useCallback } from "react";
import type { ChainApi } from "../../../chain/chainApi";
import { errorPhrase, sendErrorText } from "../../../format/errors";
import { storageTerminatedNotification } from "../../../format/notificationBuilders";
import { type Locale, t, tf } from "../../../texts/translate";
import { opStepsCommon, plainText, type OpFlow } from "../../../ui/opFlow";
import { runRescueUploadTask } from "../../../uploads/queue/rescue";
import type { UploadTask } from "../../../uploads/queue/task";
import { quoteUploadTerminate, storageTerminateGasLimit, type UploadTerminateQuote } from "../../../uploads/queue/terminateQuote";
import { sessionsOf } from "../../../uploads/queue/uploadSessionViews";
import { signerOrLocked } from "../../services/signerOrLocked";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale, selectedAddress } from "../../store/selectors";
import { batchTermination, singleTermination } from "./terminationDialog";
import { sendTerminateDeal } from "./terminateDeal";
import { uploadHostOf } from "./useUploadQueue";
import { phrase } from "../../../texts/phrase";
import { factsOfRows, gatewayFee } from "../paymentFacts";

type Json = Record<string, unknown>;
const record = (v: unknown): Json | null => (v !== null && typeof v === "object" ? (v as Json) : null);

function isNotFound(err: unknown): boolean {
  const status = (err as { status?: unknown } | null)?.status;
  return status === 404 || /\b404\b/.test(err instanceof Error ? err.message : String(err));
}

// Each task's quote: its intent (missing on a 404 or without an id), its session read once per
// id, the chain's parameters and the fee market.
export async function terminationQuotes(api: ChainApi, owner: string, tasks: readonly UploadTask[]): Promise<UploadTerminateQuote[]> {
  const soft = async <T>(read: () => Promise<T>): Promise<T | null> => {
    try {
      return await read();
    } catch {
      return null;
    }
  };
  const status = record(await soft(() => api.getStatus()));
  const statusParams = record(status?.params);
  const feeMarket = record(await soft(() => api.getFeeMarket()));
  const sessions = new Map<string, Json | null>();
  let listed: Json[] | null = null;
  const quotes: UploadTerminateQuote[] = [];
  for (const task of tasks) {
    let intent: Json | null = null;
    let missing = task.intentId === "";
    if (!missing) {
      try {
        intent = record(await api.getIntent(task.intentId));
      } catch (err) {
        missing = isNotFound(err);
      }
    }
    const sessionId = (typeof intent?.session_id === "string" && intent.session_id) || task.sessionId;
    if (sessionId && !sessions.has(sessionId)) {
      listed ??= sessionsOf(await soft(() => api.listUploadSessions(owner)));
      sessions.set(sessionId, listed.find((s) => s.session_id === sessionId) ?? null);
    }
    quotes.push(
      quoteUploadTerminate(
        { intentId: task.intentId, fileName: task.fileName, sessionId: task.sessionId, totalSegments: task.segmentsTotal },
        { intent, intentMissing: missing, session: sessionId ? sessions.get(sessionId) : null, feeMarket, statusParams },
      ),
    );
  }
  return quotes;
}

function terminationFlow(locale: Locale, tasks: readonly UploadTask[], quotes: readonly UploadTerminateQuote[]): Omit<OpFlow, "onConfirm" | "onClose"> {
  const one = tasks.length === 1;
  const text = one ? singleTermination(locale, tasks[0]!, quotes[0]!) : batchTermination(locale, tasks, quotes);
  const rows = [...text.rows];
  if (text.detail.length > 0) {
    rows.push({ label: t(locale, "uploads_terminate_detail"), value: "" });
    for (const d of text.detail) rows.push({ label: d.name, value: `${d.label} · ${d.charge}` });
  }
  return {
    phase: "confirm",
    title: one ? t(locale, "uploads_terminate_title") : tf(locale, "uploads_terminate_batch_title", { count: tasks.length }),
    rows,
    note: text.note.join(" "),
    steps: opStepsCommon(locale),
    confirmLabel: t(locale, "uploads_terminate_confirm"),
  };
}

// What a termination's payment approval covers: the owner and the tasks it ends, so an approval
// given for one termination never covers another.
export function terminationFingerprint(owner: string, tasks: readonly UploadTask[]): string {
  return `upload-terminate:${owner}:${tasks.map((task) => task.intentId || task.id).join(",")}`;
}

export interface UploadTaskActions {
  pause(id: string): Promise<void>;
  resume(id: string): Promise<void>;
  retry(id: string): Promise<void>;
  remove(id: string): Promise<void>;
  rescue(task: UploadTask): Promise<void>;
  terminate(tasks: readonly UploadTask[]): Promise<void>;
}

export function useUploadTaskActions(): UploadTaskActions {
  const { store, actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const host = () => uploadHostOf(store);

  // A task that never reached the chain spends on its resume: its payment is authorised again
  // under the fingerprint it was enqueued with (the PIN asked when the payment authorisation is
  // on), and a refusal changes nothing.
  const again = useCallback(
    async (id: string) => {
      const h = host();
      if (!h) return;
      const task = (await h.list()).find((x) => x.id === id);
      if (task && !task.intentId && task.authFingerprint) {
        try {
          await services.authorisePayment(task.authFingerprint, { action: t(locale, "uploads_action_resume"), facts: [{ label: t(locale, "data_file_label"), value: task.fileName }] });
        } catch (err) {
          actions.setNotice(errorPhrase(err));
          return;
        }
      }
      await h.resume(id);
    },
    [store, actions, services, locale], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const rescue = useCallback(
    async (task: UploadTask) => {
      try {
        const result = await runRescueUploadTask({
          api,
          signer: async () => (await services.txSigner(address)) ?? undefined,
          intentId: task.intentId,
          master: address,
          resume: () => host()?.resume(task.id),
          summary: { action: t(locale, "uploads_action_rescue"), facts: [{ label: t(locale, "data_file_label"), value: task.fileName }, gatewayFee(locale)] },
        });
        actions.setNotice(result.rescued ? phrase("uploads_rescue_ok") : phrase("uploads_rescue_skip", { reason: result.reason }));
      } catch (err) {
        actions.setNotice(errorPhrase(err));
      }
    },
    [api, address, actions, services, locale], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const terminate = useCallback(
    async (tasks: readonly UploadTask[]) => {
      const h = host();
      if (!h || !address || tasks.length === 0) return;
      const quotes = await terminationQuotes(api, address, tasks);
      const setFlow = (patch: Partial<OpFlow>) => {
        const flow = store.getState().flow;
        actions.patch({ flow: flow ? { ...flow, ...patch } : null });
      };
      let confirmed = false;
      const shown = terminationFlow(locale, tasks, quotes);
      actions.patch({
        flow: {
          ...shown,
          onClose: () => actions.patch({ flow: null }),
          onConfirm: () => {
            if (confirmed) return;
            confirmed = true;
            setFlow({ phase: "queued", detail: tf(locale, "op_queued", { 0: 0 }) });
            void runTermination().catch((err: unknown) => setFlow({ phase: "failed", message: sendErrorText(locale, err) }));
          },
        },
      });
      const runTermination = async () => {
        const signer = await signerOrLocked(services, address);
        let ok = 0;
        let failed = 0;
        // A termination signs and spends gas like every other chain write: it runs in the one
        // operation queue behind the payment authorisation of what it ends (the PIN prompt
        // repeats what the confirmation showed, with the largest gas limit among the
        // terminations once for each), checked again as it starts.
        await services.runPaid(
          terminationFingerprint(address, tasks),
          async () => {
            setFlow({ phase: "running", current: "sign" });
            for (const [i, task] of tasks.entries()) {
              const quote = quotes[i]!;
              try {
                if (!task.intentId) await h.terminate(task.id);
                else if (quote.kind === "not_on_chain" || quote.kind === "already_closed") {
                  await h.markTerminatedByIntent(task.intentId, "user_stop");
                  actions.updateAsset(`asset_${task.id}`, { status: "error" });
                } else {
                  const gas = quote.gasLimit ?? storageTerminateGasLimit(false, task.segmentsDone, task.segmentsTotal, task.sessionId !== "");
                  await sendTerminateDeal(api, { master: address, signer }, task.intentId, gas);
                  await h.markTerminatedByIntent(task.intentId, "user_stop");
                  actions.updateAsset(`asset_${task.id}`, { status: "error" });
                  actions.recordNotification(storageTerminatedNotification(locale, { intentId: task.intentId, message: t(locale, "uploads_terminate_ok"), timestamp: Date.now() }));
                }
                ok += 1;
              } catch {
                failed += 1;
              }
            }
          },
          {
            action: plainText(locale, shown.title),
            facts: factsOfRows(shown.rows),
            gasLimit: Math.max(0, ...tasks.map((task, i) => quotes[i]?.gasLimit ?? storageTerminateGasLimit(false, task.segmentsDone, task.segmentsTotal, task.sessionId !== ""))) * tasks.length,
          },
          (ahead) => setFlow({ phase: "queued", detail: tf(locale, "op_queued", { 0: ahead }) }),
        );
        actions.refreshIntents();
        if (failed > 0) setFlow({ phase: "failed", message: tf(locale, "uploads_terminate_partial", { count: ok, failed }) });
        else setFlow({ phase: "done", message: tasks.length === 1 ? t(locale, "uploads_terminate_ok") : tf(locale, "uploads_terminate_batch_ok", { count: ok }) });
      };
    },
    [api, address, store, actions, services, locale], // eslint-disable-line react-hooks/exhaustive-deps
  );

  return {
    pause: async (id) => host()?.pause(id),
    resume: again,
    retry: again,
    remove: async (id) => {
      await host()?.remove(id);
    },
    rescue,
    terminate,
  };
}
