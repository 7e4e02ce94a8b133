// The data page as the frame shows it: the upload form (when opened), the stored files with the
// chosen file's detail panel, the download in progress, and the upload task list. The flows of
// the root do the work; this page keeps only what is being typed and picked.
import { Pause, Play, X } from "lucide-react";
import { useCallback, useEffect, useMemo } from "react";
import { useDownloads, localNetwork } from "../../app/flows/downloads/useDownloads";
import { useTextPreview } from "../../app/flows/downloads/useTextPreview";
import { useUploadFlows } from "../../app/flows/uploads/useUploadFlows";
import { useUploadTaskActions } from "../../app/flows/uploads/useUploadTaskActions";
import { useResumeUnfinished } from "../../app/flows/uploads/useResumeUnfinished";
import { desktopAgentKeyServices } from "../../app/services/agentKeyServices";
import { useActions, useAppSelector } from "../../app/store/context";
import { durationOptions } from "../../app/store/uploadTypes";
import { assetMatches, selectedAsset, selectLocale, selectedAddress, visibleAssets } from "../../app/store/selectors";
import { createUploadTask } from "../../uploads/queue/task";
import { formatDownloadBytes } from "../../downloads/downloadList";
import { percentTextOfBps, voluntaryCancellationFeeBpsOf } from "../../format/chainParams";
import { t, tf } from "../../texts/translate";
import { copyPlainText } from "../../ui/copyText";
import { DataView, type UnfinishedOrder } from "./components/DataView";
import { UploadTasksView } from "./components/UploadTasksView";
import { UploadView } from "./components/UploadView";

function DownloadLine({ snapshot, onPause, onResume, onCancel }: { snapshot: Record<string, unknown>; onPause: () => void; onResume: () => void; onCancel: () => void }) {
  const locale = useAppSelector(selectLocale);
  const status = String(snapshot.status ?? "");
  if (status !== "running" && status !== "paused" && status !== "error" && status !== "completed") return null;
  const done = Number(snapshot.bytesDone ?? 0);
  const total = Number(snapshot.totalBytes ?? snapshot.fileSize ?? 0);
  const percent = Number(snapshot.percent ?? 0);
  return (
    <section className="surface download-line" aria-label={t(locale, "data_download")} data-status={status}>
      <div className="section-head">
        <strong className="mono">{String(snapshot.fileName ?? "")}</strong>
        <span>{`${formatDownloadBytes(done)} / ${formatDownloadBytes(total)} · ${percent}%`}</span>
        {status === "running" && (
          <button type="button" className="secondary-button" onClick={onPause}>
            <Pause size={14} aria-hidden /> {t(locale, "data_download_pause")}
          </button>
        )}
        {status === "paused" && (
          <button type="button" className="secondary-button" onClick={onResume}>
            <Play size={14} aria-hidden /> {t(locale, "data_download_resume")}
          </button>
        )}
        {(status === "running" || status === "paused") && (
          <button type="button" className="ghost-button" onClick={onCancel}>
            <X size={14} aria-hidden /> {t(locale, "data_download_cancel")}
          </button>
        )}
      </div>
      <div className={status === "error" ? "meter error" : "meter"}>
        <div className="meter-fill" style={{ width: `${Math.max(2, Math.min(100, percent))}%` }} />
      </div>
      {status === "completed" && <p className="field-hint">{tf(locale, "data_download_desktop_done", { path: String(snapshot.path ?? "") })}</p>}
      {status === "error" && <p className="field-hint error">{String(snapshot.error ?? "")}</p>}
    </section>
  );
}

export function DataPage() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const busy = useAppSelector((s) => s.busy);
  const query = useAppSelector((s) => s.searchQuery);
  const chosenId = useAppSelector((s) => s.selectedAssetId);
  const focusIntentId = useAppSelector((s) => s.focusIntentId);
  const panelOpen = useAppSelector((s) => s.uploadPanelOpen);
  const tasks = useAppSelector((s) => s.uploadTasks);
  const unfinished = useAppSelector((s) => s.unfinishedIntents);
  const loading = useAppSelector((s) => s.intentsLoading);
  const chainStatus = useAppSelector((s) => s.chainStatus);
  const snapshot = useAppSelector((s) => s.downloadSnapshot);
  const all = useAppSelector(visibleAssets);
  const mine = useMemo(() => all.filter((a) => !a.owner || String(a.owner).toLowerCase() === address.toLowerCase()), [all, address]);
  const assets = useMemo(() => mine.filter((a) => assetMatches(a, query, locale)), [mine, query, locale]);
  const chosen = selectedAsset(assets, chosenId);
  const uploads = useUploadFlows();
  const taskActions = useUploadTaskActions();
  const downloads = useDownloads();
  const openAgentKeys = useCallback(() => actions.navigate("agentkeys"), [actions]);
  const resumeOrder = useResumeUnfinished(uploads.agents, uploads.agentAddress, openAgentKeys);
  const preview = useTextPreview(api, chosen, locale, localNetwork(api.getBaseUrl()));

  useEffect(() => {
    if (!focusIntentId) return;
    const hit = mine.find((a) => String(a.intentId ?? "").toLowerCase() === focusIntentId.toLowerCase());
    if (hit) actions.patch({ selectedAssetId: hit.id, focusIntentId: "" });
  }, [focusIntentId, mine, actions]);

  const held = new Set(tasks.map((task) => task.intentId.toLowerCase()).filter((id) => id !== ""));
  const orders: UnfinishedOrder[] = unfinished
    .filter((o) => !held.has(o.intentId.toLowerCase()))
    .map((o) => ({ ...o, lockedFeeWei: o.lockedFeeWei.toString() }));
  const orderTask = (o: UnfinishedOrder) => createUploadTask({ intentId: o.intentId, fileName: o.fileName, fileSize: o.fileSize, segmentsDone: o.committedSegments, segmentsTotal: o.segmentCount, master: address });

  return (
    <div className="data-page">
      {panelOpen && (
        <UploadView
          locale={locale}
          hasWallet={address !== ""}
          files={uploads.form.files}
          uploadForm={uploads.form.uploadForm}
          uploadAccess={uploads.form.access}
          duration={uploads.form.duration}
          presets={durationOptions}
          quote={uploads.quote}
          busy={uploads.preparing ? "upload" : busy}
          text={uploads.form.text}
          collections={[]}
          collectionScopeLimited={(uploads.agents.find((a) => a.address === uploads.agentAddress)?.dataScope.length ?? 0) > 0}
          collectionId={uploads.form.collectionId}
          agents={uploads.agents}
          agentsLoading={uploads.agentsLoading}
          agentAddress={uploads.agentAddress}
          onFiles={(files) => uploads.setForm({ files })}
          onPickNative={uploads.pickFiles}
          onUploadForm={(uploadForm) => uploads.setForm({ uploadForm })}
          onUploadAccess={(access) => uploads.setForm({ access })}
          onDuration={(duration) => uploads.setForm({ duration })}
          onText={(text) => uploads.setForm({ text })}
          onCollection={(collectionId) => uploads.setForm({ collectionId })}
          onAgentAddress={uploads.setAgentAddress}
          onOpenAgentKeys={() => actions.navigate("agentkeys")}
          onUpload={() => void uploads.start()}
        />
      )}
      {snapshot && <DownloadLine snapshot={snapshot} onPause={() => void downloads.pause()} onResume={() => void downloads.resume()} onCancel={() => void downloads.cancel()} />}
      <DataView
        locale={locale}
        busy={busy}
        query={query}
        onQuery={(q) => actions.setSearchQuery(q)}
        assets={assets}
        selectedAsset={chosen}
        onSelect={(a) => actions.selectAsset(a.id)}
        unfinishedIntents={orders}
        unfinishedLoading={loading && orders.length === 0}
        unfinishedHint={tf(locale, "data_unfinished_hint", { bps: percentTextOfBps(voluntaryCancellationFeeBpsOf(chainStatus)) })}
        resumeAgentReady={uploads.agentAddress !== ""}
        textPreview={preview}
        ownedByMe={null}
        decryptorCount={null}
        onDownload={() => chosen && void downloads.download(chosen)}
        onRefreshUnfinished={() => actions.refreshIntents()}
        onResumeUnfinished={(o, file) => {
          const row = unfinished.find((u) => u.intentId === o.intentId);
          if (row) void resumeOrder(row, file);
        }}
        onResumeNeedsAgent={openAgentKeys}
        onTerminateUnfinished={(o) => void taskActions.terminate([orderTask(o)])}
        onCopyId={copyPlainText}
        onCopySecret={(secret) => desktopAgentKeyServices.copySecret(secret)}
      />
      <UploadTasksView
        locale={locale}
        tasks={tasks}
        onPause={(id) => void taskActions.pause(id)}
        onResume={(id) => void taskActions.resume(id)}
        onRetry={(id) => void taskActions.retry(id)}
        onTerminate={(task) => void taskActions.terminate([task])}
        onTerminateBatch={(list) => void taskActions.terminate(list)}
        onRemove={(id) => void taskActions.remove(id)}
        onRescue={(task) => void taskActions.rescue(task)}
        onGoUpload={() => actions.setUploadPanelOpen(true)}
        onConnectionInfo={() => {}}
      />
    </div>
  );
}
