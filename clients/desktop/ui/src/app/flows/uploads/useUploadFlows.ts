// The upload form's work: the agent keys that may pay, the cost estimate, the start with its
// checks, dialogs and confirmation, and the enqueue into the host of the selected wallet.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ChainApi } from "../../../chain/chainApi";
import { formatWeiOst } from "../../../format/amounts";
import { describeError, errorPhrase } from "../../../format/errors";
import { fetchAllowance, parseAgentKeyList } from "../../../keys/agentRecords";
import { durationOptions } from "../../../state/defaults";
import { type Locale, t, tf } from "../../../texts/translate";
import type { OpFlow, OpRow } from "../../../ui/opFlow";
import { quoteUploadCosts, type FeeQuote } from "../../../uploads/feeQuotes";
import { BundleTooLargeError, buildBundle, type BundleFile } from "../../../uploads/queue/bundleArchive";
import { bundleManifestDigest } from "../../../uploads/queue/bundleDigest";
import { bundleUploadSource, desktopBundleStore } from "../../../uploads/queue/persistBundle";
import { warmSegmentEncoderForFile } from "../../../uploads/segmentEncoder";
import { resolveSegmentSizeForChain } from "../../../uploads/segmentSize";
import { textIntentBytes } from "../../../uploads/textUpload";
import { agentAllowanceShortfall, oversizedUploadIndex, resolveUploadQuoteGeometry, uploadQuoteSizes, type UploadQuoteGeometry } from "../../../uploads/uploadQuoteSizing";
import type { AppActions } from "../../store/actions";
import { useApp, useAppSelector } from "../../store/context";
import { AGENT_KEYS_NEW_TAB, selectLocale, selectedAddress } from "../../store/selectors";
import { createRequestGuard, useEntityRequestGuard } from "../../../ui/requestGuard";
import type { AgentSecretRecord } from "../../store/types";
import {
  batchIdAt,
  confirmationRows,
  durationText,
  sessionBudgets,
  startBlock,
  textFileName,
  textUsed,
  unprepaidClaims,
  uploadFingerprint,
  zelk,
  type SessionBudgets,
  type StartForm,
  type UsableAgent,
} from "./uploadStart";
import { uploadHostOf, uploadHostWhenNeeded } from "./useUploadQueue";
import { DATA_SHARDS, PARITY_SHARDS } from "../../../lib/storageGeometry";
import { abortError } from "../../../lib/async";
import { phrase } from "../../../texts/phrase";
import type { PaymentSummary } from "../../../lib/paymentSummary";
import { factsOfRows } from "../paymentFacts";
import { emptyFileNames } from "../../../pages/data/uploadFormModel";
import { sameIdText } from "../../../lib/sameIdText";

export type FormFile = File;

export interface UploadFormState extends StartForm {
  files: FormFile[];
}

const shortAddress = (a: string) => (a.length > 12 ? `${a.slice(0, 6)}…${a.slice(-4)}` : a);

// The agent keys of the wallet that can pay for uploads: active, unexpired, allowed to write
// data, and with a signing key stored on this device.
export async function readUsableAgents(api: ChainApi, address: string, secrets: readonly AgentSecretRecord[], nowSec: number): Promise<UsableAgent[]> {
  const keys = parseAgentKeyList(await api.listAgentKeys(address)).filter(
    (k) => !k.revoked && k.status === "active" && k.expiresAt > nowSec && k.permissions.some((p) => p.split(":")[0] === "write_data"),
  );
  const out: UsableAgent[] = [];
  for (const key of keys) {
    const secret = secrets.find((s) => sameIdText(s.master, address) && sameIdText(s.address, key.agentAddress) && s.signingPrivateKey);
    if (!secret) continue;
    let allowance: UsableAgent["allowance"] = null;
    try {
      allowance = await fetchAllowance(api.getBaseUrl(), key.agentAddress);
    } catch {
      allowance = null;
    }
    out.push({
      address: key.agentAddress,
      name: (typeof secret.name === "string" && secret.name.trim()) || shortAddress(key.agentAddress),
      allowance,
      permissions: key.permissions.filter((p) => typeof p === "string"),
      dataScope: key.dataScope.filter((s) => typeof s === "string" && s !== ""),
    });
  }
  return out;
}

function geometriesOf(form: StartForm): UploadQuoteGeometry[] {
  const text = textUsed(form) ? form.text.trim() : "";
  const bundle = form.files.length > 1 ? form.uploadForm === "bundle" : true;
  const sizes = uploadQuoteSizes(form.files, bundle, text === "" ? undefined : textIntentBytes(text).length);
  return resolveUploadQuoteGeometry(sizes, form.access === "private", (r) => resolveSegmentSizeForChain(r));
}

async function quotesOf(api: ChainApi, form: StartForm, geometries: readonly UploadQuoteGeometry[]): Promise<FeeQuote[]> {
  return quoteUploadCosts(
    api,
    geometries.map((g) => ({
      fileSize: g.storedSize,
      segmentSize: g.storedSegmentSize,
      dataShards: DATA_SHARDS,
      parityShards: PARITY_SHARDS,
      policy: { class: "standard", duration: form.duration, redundancy: "erasure" },
      repairPools: [],
      // A private file's owner envelope, which holds its data key.
      ...(form.access === "private" ? { keyEnvelopes: 1 } : {}),
    })),
  );
}

function agentDialog(locale: Locale, agents: readonly UsableAgent[], actions: AppActions): OpFlow {
  const none = agents.length === 0;
  return {
    phase: "confirm",
    title: t(locale, none ? "up_agent_none_title" : "up_agent_required_title"),
    note: t(locale, none ? "up_agent_none_prompt" : "up_agent_required_note"),
    confirmLabel: t(locale, none ? "up_agent_create" : "up_agent_open"),
    onConfirm: () => {
      actions.patch({ flow: null });
      actions.navigate("agentkeys", none ? AGENT_KEYS_NEW_TAB : undefined);
    },
    onClose: () => actions.patch({ flow: null }),
  };
}

function infoDialog(locale: Locale, title: string, rows: OpRow[], note: string, button: string, actions: AppActions, onConfirm?: () => void): OpFlow {
  return {
    phase: "confirm",
    title,
    rows,
    note,
    confirmLabel: button,
    onConfirm: () => {
      actions.patch({ flow: null });
      onConfirm?.();
    },
    onClose: () => actions.patch({ flow: null }),
  };
}

export interface UploadFlows {
  form: UploadFormState;
  setForm: (patch: Partial<UploadFormState>) => void;
  agents: UsableAgent[];
  agentsLoading: boolean;
  agentAddress: string;
  setAgentAddress: (address: string) => void;
  quote: string | null;
  // What the start holds for the upload's fees and gas: the most it can spend.
  hold: string | null;
  preparing: boolean;
  start: () => Promise<void>;
  pickFiles: () => Promise<File[]>;
}

export function useUploadFlows(collections: ReadonlyArray<{ id: string; name: string }> = []): UploadFlows {
  const { store, actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const secrets = useAppSelector((s) => s.desktop.agentSecrets);
  const storedForm = useAppSelector((s) => s.desktop.uploadForm);
  const draft = useAppSelector((s) => s.uploadDraft);
  const collectionId = useAppSelector((s) => s.chosenCollectionId);
  // The form as the root keeps it: leaving the page (to the agent keys page, say) loses nothing.
  const form: UploadFormState = useMemo(
    () => ({ files: draft.files, text: draft.text, access: draft.access, duration: draft.duration, collectionId, uploadForm: storedForm ?? "bundle" }),
    [draft.files, draft.text, draft.access, draft.duration, collectionId, storedForm],
  );
  // The agent key chosen for this wallet; one chosen for another wallet is no choice.
  const agentAddress = sameIdText(draft.agentOwner, address) ? draft.agentAddress : "";
  const [agents, setAgents] = useState<UsableAgent[]>([]);
  const [agentsLoading, setAgentsLoading] = useState(false);
  const [estimate, setEstimate] = useState<{ quote: string; hold: string } | null>(null);
  const [preparing, setPreparing] = useState(false);
  const preparingRef = useRef(false);
  const agentsGuard = useEntityRequestGuard(`${api.getBaseUrl()}|${address}`);

  const setForm = useCallback(
    (patch: Partial<UploadFormState>) => {
      const { uploadForm, collectionId: chosen, ...rest } = patch;
      if (uploadForm) actions.mergeDesktop({ uploadForm });
      if (chosen !== undefined) actions.chooseCollection(chosen);
      actions.patchUploadDraft(rest);
    },
    [actions],
  );
  const setAgentAddress = useCallback((agent: string) => actions.patchUploadDraft({ agentAddress: agent, agentOwner: selectedAddress(store.getState()) }), [actions, store]);

  // The usable agents, read again on a change of wallet, gateway or stored secrets. The choice
  // stays while it is still listed; the first one is chosen only when there is none.
  useEffect(() => {
    setAgents([]);
    if (!address) return agentsGuard.invalidate();
    setAgentsLoading(true);
    void agentsGuard.run("usable-agents", () => readUsableAgents(api, address, secrets, Math.floor(Date.now() / 1000)), {
      onSuccess: (list) => {
        setAgents(list);
        const d = store.getState().uploadDraft;
        const kept = sameIdText(d.agentOwner, address) && list.some((a) => a.address === d.agentAddress);
        if (!kept) actions.patchUploadDraft({ agentAddress: list[0]?.address ?? "", agentOwner: address });
      },
      onError: () => setAgents([]),
      onSettled: () => setAgentsLoading(false),
    });
    return () => agentsGuard.invalidate();
  }, [api, address, secrets.length]); // eslint-disable-line react-hooks/exhaustive-deps

  const agent = agents.find((a) => a.address === agentAddress) ?? null;
  useEffect(() => {
    if (agent && agent.dataScope.length > 0 && form.collectionId !== "" && !agent.dataScope.includes(form.collectionId)) setForm({ collectionId: "" });
  }, [agent, form.collectionId, setForm]);

  // The cost estimate, 350 ms after the last change.
  useEffect(() => {
    const text = textUsed(form) ? form.text.trim() : "";
    if (form.files.length === 0 && text === "") {
      setEstimate(null);
      return;
    }
    const guard = createRequestGuard();
    const timer = setTimeout(() => {
      void guard.run("quote", () => quotesOf(api, form, geometriesOf(form)), {
        onSuccess: (quotes) => {
          const budgets = sessionBudgets(quotes, form.files.length, form.uploadForm === "bundle", text !== "");
          setEstimate({ quote: budgets.totalWei.toString(), hold: budgets.holdWei.toString() });
        },
        onError: () => setEstimate(null),
      });
    }, 350);
    return () => {
      guard.invalidate();
      clearTimeout(timer);
    };
  }, [api, form]);

  const enqueue = useCallback(
    async (budgets: SessionBudgets, quotes: FeeQuote[], chosen: UsableAgent, signal: AbortSignal, summary: PaymentSummary) => {
      const found = await uploadHostWhenNeeded(store);
      const setFlow = (update: (f: OpFlow) => OpFlow) => actions.patch({ flow: store.getState().flow ? update(store.getState().flow!) : null });
      if (!found) throw new Error(t(locale, "up_err_no_key"));
      const host = found;
      actions.patch({ busy: "upload" });
      setFlow((f) => ({ ...f, phase: "running", current: "prepare" }));
      const uploads = services.uploadSources();
      const text = textUsed(form) ? form.text.trim() : "";
      type Entry = { name: string; size: number; blob?: Blob; path?: string; owned: boolean };
      let entries: Entry[];
      let bundleNames: string[] = [];
      let digest = "";
      const bundled = form.files.length > 1 && form.uploadForm === "bundle";
      if (form.files.length === 0) {
        const bytes = textIntentBytes(text);
        entries = [{ name: textFileName(new Date()), size: bytes.length, blob: new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "text/plain" }), owned: false }];
      } else if (bundled) {
        setFlow((f) => ({ ...f, detail: t(locale, "up_bundling") }));
        const built = await buildBundle(form.files as unknown as BundleFile[], {
          signal,
          onProgress: (done, total) => setFlow((f) => ({ ...f, detail: `${t(locale, "up_bundling")} ${done}/${total}` })),
        });
        const source = await bundleUploadSource(built, uploads ? desktopBundleStore(uploads) : null);
        entries = [{ name: source.name, size: source.size, blob: source.blob, ...(source.path ? { path: source.path } : {}), owned: source.owned }];
        bundleNames = built.entries.map((e) => e.name);
        digest = bundleManifestDigest(built.manifestJson);
      } else {
        const paths = uploads ? await uploads.getPathForFiles(form.files) : form.files.map(() => "");
        entries = form.files.map((file, i) => (paths[i] ? { name: file.name, size: file.size, path: paths[i]!, owned: false } : { name: file.name, size: file.size, blob: file, owned: false }));
      }
      const fingerprint = uploadFingerprint({
        address,
        agent: chosen.address,
        access: form.access,
        duration: form.duration,
        form: form.uploadForm,
        collectionId: form.collectionId,
        entries,
        textLength: text.length,
      });
      const batchId = batchIdAt(Date.now());
      const collection = collections.find((c) => c.id === form.collectionId);
      const uploadForm = bundled ? "bundle" : form.files.length > 1 ? "separate" : "single";
      // What this enqueue made, taken back when it does not end: its tasks and their stored files,
      // and a bundle written to the native store before the payment was refused.
      const made: string[] = [];
      const rollBack = async () => {
        for (const id of made) {
          try {
            await host.terminate(id, "enqueue_rolled_back");
            await host.remove(id);
          } catch {
            // A task that cannot be taken back stays in the list, where it can be removed.
          }
          actions.removeAsset(`asset_${id}`);
        }
        if (made.length === 0) {
          for (const entry of entries) if (entry.owned && entry.path) await uploads?.remove(entry.path).catch(() => null);
        }
      };
      const queued = (ahead: number) => setFlow((f) => ({ ...f, phase: "queued", detail: tf(locale, "op_queued", { 0: ahead }) }));
      try {
        await services.runPaid(fingerprint, () => enqueueAll(), summary, queued);
      } catch (err) {
        await rollBack();
        throw err;
      }
      async function enqueueAll() {
        setFlow((f) => ({ ...f, phase: "running", current: "prepare" }));
        for (const [i, entry] of entries.entries()) {
          if (signal.aborted) throw abortError("aborted");
          const estimated = quotes.length === entries.length ? quotes[i]!.totalWei : budgets.totalWei;
          const task = await host.enqueue({
            name: entry.name,
            size: entry.size,
            ...(entry.blob ? { blob: entry.blob } : {}),
            ...(entry.path ? { path: entry.path } : {}),
            owned: entry.owned,
            access: form.access,
            duration: form.duration,
            agentAddress: chosen.address,
            batchId,
            sessionFeeBudgetWei: budgets.feeBudgetWei.toString(),
            sessionGasBudgetWei: budgets.gasBudgetWei.toString(),
            sessionPlannedIntents: budgets.plannedIntents,
            estimatedCostWei: estimated.toString(),
            // A public file joins its collection too, by the record appended once it is stored.
            ...(form.collectionId ? { collectionId: form.collectionId } : {}),
            ...(collection ? { collectionName: collection.name } : {}),
            recordKind: bundled ? "bundle" : "file",
            ...(digest ? { recordDigest: digest } : {}),
            authFingerprint: fingerprint,
            ...(form.files.length === 0 ? { text } : text ? { description: text } : {}),
          });
          made.push(task.id);
          const now = Date.now();
          actions.addAsset({
            id: `asset_${task.id}`,
            owner: address,
            intentId: "",
            fileName: entry.name,
            fileSize: entry.size,
            access: form.access,
            cidMode: form.access === "private" ? "unique" : "shared",
            storageClass: form.duration === 0 ? "permanent" : "standard",
            duration: form.duration,
            status: "uploading",
            uploadForm,
            ...(bundleNames.length > 0 ? { bundleFiles: bundleNames } : {}),
            ...(form.files.length === 0 ? { textRecord: true } : {}),
            createdAt: now,
            updatedAt: now,
          });
        }
      }
      actions.patchUploadDraft({ files: [], text: form.files.length === 0 ? "" : form.text });
      void host.kick();
      actions.patch({ flow: null });
      actions.navigate("data", "uploads");
      actions.setNotice(phrase("uploads_enqueued_prepaid", { amount: formatWeiOst(budgets.holdWei) }));
    },
    [store, actions, services, locale, form, address, collections],
  );

  const start = useCallback(async () => {
    const block = startBlock({ hasWallet: address !== "", preparing: preparingRef.current, form, agent });
    if (block === "nothing" || block === "busy") return;
    if (block === "agent_dialog") {
      actions.patch({ flow: agentDialog(locale, agents, actions) });
      return;
    }
    if (block === "empty") {
      actions.setNotice(phrase("up_err_empty_files", { names: emptyFileNames(form.files).join(", ") }));
      return;
    }
    if (block === "scope") {
      actions.setNotice(phrase("up_agent_scope_needs_collection"));
      return;
    }
    const chosen = agent!;
    // A wallet's first upload starts its queue while the quote and the confirmation take their turn.
    void uploadHostWhenNeeded(store);
    preparingRef.current = true;
    setPreparing(true);
    actions.patch({ busy: "upload" });
    const controller = new AbortController();
    try {
      const geometries = geometriesOf(form);
      if (
        oversizedUploadIndex(
          geometries.map((g) => g.plainSize),
          geometries.map((g) => g.plainSegmentSize),
        ) >= 0
      ) {
        actions.setNotice(phrase("up_file_too_large"));
        return;
      }
      // The encoder's workers start while the quote, the balance and the confirmation take their
      // turn, so that a file's plan finds them running.
      if (form.files.length > 0) warmSegmentEncoderForFile(DATA_SHARDS, PARITY_SHARDS, Math.max(...geometries.map((g) => g.plainSize)));
      const quotes = await quotesOf(api, form, geometries);
      const text = textUsed(form) ? form.text.trim() : "";
      const budgets = sessionBudgets(quotes, form.files.length, form.uploadForm === "bundle", text !== "");
      let balance = 0n;
      try {
        balance = BigInt((await api.getBalance(address)).balance || "0");
      } catch {
        balance = 0n;
      }
      const host = uploadHostOf(store);
      const claims = unprepaidClaims(host ? await host.list() : store.getState().uploadTasks);
      const balanceRows = [
        { label: t(locale, "up_agent_required_hold"), value: zelk(budgets.holdWei) },
        ...(claims.wei > 0n ? [{ label: t(locale, "up_agent_pending_amount"), value: zelk(claims.wei) }] : []),
        { label: t(locale, "up_agent_balance"), value: zelk(balance) },
      ];
      if (claims.wei > 0n && balance < budgets.holdWei + claims.wei) {
        actions.patch({ flow: infoDialog(locale, t(locale, "up_agent_balance_title"), balanceRows, tf(locale, "up_agent_pending_note", { count: claims.count }), t(locale, "up_agent_ack"), actions) });
        return;
      }
      const shortfall = agentAllowanceShortfall(budgets.totalWei, chosen.allowance);
      if (shortfall) {
        const left = shortfall === "allowance_total" ? chosen.allowance?.totalRemaining : chosen.allowance?.dailyRemaining;
        const rows = [
          { label: t(locale, "up_agent_label"), value: chosen.name },
          { label: t(locale, "up_agent_required_amount"), value: zelk(budgets.totalWei) },
          { label: t(locale, shortfall === "allowance_total" ? "up_agent_total_left" : "up_agent_daily_left"), value: left && /^\d+$/.test(left) ? zelk(left) : "—" },
        ];
        actions.patch({
          flow: infoDialog(locale, t(locale, "up_agent_short_title"), rows, t(locale, "up_agent_short_note"), t(locale, "up_agent_raise"), actions, () => actions.navigate("agentkeys")),
        });
        return;
      }
      if (balance < budgets.holdWei) {
        actions.patch({ flow: infoDialog(locale, t(locale, "up_agent_balance_title"), balanceRows, t(locale, "up_agent_balance_note"), t(locale, "up_agent_ack"), actions) });
        return;
      }
      const collection = collections.find((c) => c.id === form.collectionId);
      let confirmed = false;
      const steps = [
        { id: "prepare", label: t(locale, "up_step_prepare") },
        { id: "transfer", label: t(locale, "up_step_transfer") },
        { id: "finalize", label: t(locale, "up_step_finalize") },
      ];
      const rows = confirmationRows(locale, { form, agent: chosen, collectionName: collection?.name ?? "", durationLabel: durationText(locale, form.duration, durationOptions), budgets });
      actions.patch({
        flow: {
          phase: "confirm",
          title: t(locale, "upload_confirm_title"),
          rows,
          note: `${t(locale, "up_confirm_note")} ${t(locale, "up_session_note")}`,
          steps,
          confirmLabel: t(locale, "up_confirm_go"),
          onConfirm: () => {
            if (confirmed) return;
            confirmed = true;
            actions.patch({ flow: { ...store.getState().flow!, phase: "queued", detail: t(locale, "up_step_prepare") } });
            enqueue(budgets, quotes, chosen, controller.signal, { action: t(locale, "up_confirm_go"), facts: factsOfRows(rows) })
              .catch((err: unknown) => {
                const message =
                  controller.signal.aborted || (err instanceof Error && err.name === "AbortError")
                    ? t(locale, "up_cancelled")
                    : err instanceof BundleTooLargeError
                      ? t(locale, "up_bundle_too_large")
                      : describeError(err, locale, t(locale, "up_failed"));
                const flow = store.getState().flow;
                actions.patch({ flow: flow ? { ...flow, phase: "failed", message } : null });
              })
              .finally(() => actions.patch({ busy: "" }));
          },
          onCancel: () => controller.abort(),
          onClose: () => actions.patch({ flow: null }),
        },
      });
    } catch (err) {
      actions.setNotice(phrase("up_quote_failed", { reason: errorPhrase(err) }));
    } finally {
      preparingRef.current = false;
      setPreparing(false);
      if (store.getState().busy === "upload" && store.getState().flow?.phase !== "queued" && store.getState().flow?.phase !== "running") actions.patch({ busy: "" });
    }
  }, [address, form, agent, agents, actions, locale, api, store, collections, enqueue]);

  const pickFiles = useCallback(() => services.pickUploadFiles(), [services]);

  return { form, setForm, agents, agentsLoading, agentAddress, setAgentAddress, quote: estimate?.quote ?? null, hold: estimate?.hold ?? null, preparing, start, pickFiles };
}
