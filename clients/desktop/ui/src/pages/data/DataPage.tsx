// The data page as the frame shows it: the receiving-key card, the upload form (when opened), the
// stored files with the chosen file's detail panel, the upload task list, and last the shares
// (sharing a private file, opening a share someone sent, the wallet's shares and those sealed to
// it). The flows of the root do the work; what is typed and picked is kept by the root too.
import { useCallback, useEffect, useMemo } from "react";
import { useDealActions } from "../../app/flows/deals/useDealActions";
import { useDecryptorCount } from "../../app/flows/deals/useDecryptorCount";
import { useDownloads } from "../../app/flows/downloads/useDownloads";
import { isTextRecord, useTextPreview } from "../../app/flows/downloads/useTextPreview";
import { useFileFacts } from "../../app/flows/fileFacts/useFileFacts";
import { useReceivingRegistration } from "../../app/flows/receiving/useReceivingRegistration";
import { useUploadFlows } from "../../app/flows/uploads/useUploadFlows";
import { useUploadTaskActions } from "../../app/flows/uploads/useUploadTaskActions";
import { useResumeUnfinished } from "../../app/flows/uploads/useResumeUnfinished";
import { isShareable } from "../../app/flows/shares/shareFlows";
import { useShareFlows } from "../../app/flows/shares/useShareFlows";
import { useShareLists } from "../../app/flows/shares/useShareLists";
import { useActions, useApp, useAppSelector } from "../../app/store/context";
import { assetMatches, selectedAsset, selectLocale, selectedAddress, visibleAssets } from "../../app/store/selectors";
import { percentTextOfBps, voluntaryCancellationFeeBpsOf } from "../../format/chainParams";
import { t, tf } from "../../texts/translate";
import { copyPlainText } from "../../ui/copyText";
import { DataView, type UnfinishedOrder } from "./components/DataView";
import { ReceivingKeyCard } from "./components/ReceivingKeyCard";
import { ShareAction } from "./components/ShareDialog";
import { UploadTasksView } from "./components/UploadTasksView";
import { DealActions } from "./components/deals/DealActions";
import { dealAssetOf } from "./dataModel";
import { SharesSection } from "./SharesSection";
import { UploadPanel } from "./UploadPanel";

export function DataPage() {
  const { services } = useApp();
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
  const all = useAppSelector(visibleAssets);
  const mine = useMemo(() => all.filter((a) => !a.owner || String(a.owner).toLowerCase() === address.toLowerCase()), [all, address]);
  const assets = useMemo(() => mine.filter((a) => assetMatches(a, query, locale)), [mine, query, locale]);
  const chosen = selectedAsset(assets, chosenId);
  const collections = useAppSelector((s) => s.collections);
  const uploads = useUploadFlows(collections);
  const taskActions = useUploadTaskActions();
  const downloads = useDownloads();
  const shares = useShareFlows(downloads);
  const shareLists = useShareLists();
  const openAgentKeys = useCallback(() => actions.navigate("agentkeys"), [actions]);
  const resumeOrder = useResumeUnfinished(uploads.agents, uploads.agentAddress, openAgentKeys);
  const deals = useDealActions();
  const { renewDuration, topUpAmount, transferTarget } = useAppSelector((s) => s.dealDraft);
  const chosenDeal = chosen ? dealAssetOf(chosen) : null;
  const decryptors = useDecryptorCount(api, chosenDeal?.intentId ?? "", chosen?.access === "private");
  const facts = useFileFacts(chosenDeal?.intentId ?? "");
  const preview = useTextPreview(chosen, facts.intent);
  const receiving = useAppSelector((s) => s.receiving);
  const registerReceiving = useReceivingRegistration();

  useEffect(() => {
    if (!focusIntentId) return;
    const hit = mine.find((a) => String(a.intentId ?? "").toLowerCase() === focusIntentId.toLowerCase());
    if (hit) actions.patch({ selectedAssetId: hit.id, focusIntentId: "" });
  }, [focusIntentId, mine, actions]);

  const held = new Set(tasks.map((task) => task.intentId.toLowerCase()).filter((id) => id !== ""));
  const orders: UnfinishedOrder[] = unfinished.filter((o) => !held.has(o.intentId.toLowerCase())).map((o) => ({ ...o, lockedFeeWei: o.lockedFeeWei.toString() }));

  return (
    <div className="data-page">
      <ReceivingKeyCard
        locale={locale}
        address={address}
        status={receiving.enabled}
        error={receiving.error}
        busy={busy === "receiving"}
        onRegister={registerReceiving}
        onRetry={() => actions.retryReceiving()}
      />
      {panelOpen && <UploadPanel uploads={uploads} collections={collections} />}
      <DataView
        locale={locale}
        busy={busy}
        query={query}
        onQuery={(q) => actions.setSearchQuery(q)}
        assets={assets}
        selectedAsset={chosen}
        onSelect={(a) => actions.selectAsset(a.id)}
        unfinishedIntents={orders}
        unfinishedLoading={loading}
        unfinishedHint={tf(locale, "data_unfinished_hint", { bps: percentTextOfBps(voluntaryCancellationFeeBpsOf(chainStatus)) })}
        resumeAgentReady={uploads.agentAddress !== ""}
        textPreview={preview}
        textRecord={isTextRecord(chosen, facts.intent)}
        ownedByMe={facts.ownedByMe}
        decryptorCount={decryptors}
        health={facts.health}
        repairTasks={facts.repairTasks}
        das={facts.das}
        dasBusy={facts.dasBusy}
        onRunDAS={facts.runDas}
        receivingOn={receiving.enabled}
        receivingError={receiving.error}
        onEnableReceiving={registerReceiving}
        onDownload={() => chosen && void downloads.download(chosen, facts.health)}
        onRefreshUnfinished={() => actions.refreshIntents()}
        onResumeUnfinished={(o, file) => {
          const row = unfinished.find((u) => u.intentId === o.intentId);
          if (row) void resumeOrder(row, file);
        }}
        onResumeNeedsAgent={openAgentKeys}
        onTerminateUnfinished={(o) => void deals.terminateOrder({ ...o, status: unfinished.find((u) => u.intentId === o.intentId)?.status ?? "pending" })}
        onCopyId={copyPlainText}
        onCopySecret={(secret) => services.copySecret(secret)}
        detailActions={() =>
          chosen && (
            <ShareAction
              locale={locale}
              shareable={address !== "" && isShareable(chosen)}
              busy={busy}
              onPasscodeShare={(fullLink) => shares.passcodeShare(chosen, fullLink, shareLists.refresh)}
              onAddressShare={(recipient) => shares.addressShare(chosen, recipient, shareLists.refresh)}
            />
          )
        }
        dealActions={
          chosenDeal && (
            <DealActions
              locale={locale}
              busy={busy}
              permanent={chosen?.storageClass === "permanent"}
              ownedByMe={facts.ownedByMe}
              hasOrder={chosenDeal.intentId !== ""}
              decryptorCount={decryptors}
              renewDuration={renewDuration}
              onRenewDuration={(seconds) => actions.patchDealDraft({ renewDuration: seconds })}
              topUpAmount={topUpAmount}
              onTopUpAmount={(text) => actions.patchDealDraft({ topUpAmount: text })}
              transferTarget={transferTarget}
              onTransferTarget={(text) => actions.patchDealDraft({ transferTarget: text })}
              onRenew={() => void deals.renew(chosenDeal, renewDuration)}
              onTopUp={() => void deals.topUp(chosenDeal, topUpAmount)}
              onDelete={() => void deals.deleteStored(chosenDeal)}
              onTransfer={() => void deals.transfer(chosenDeal, transferTarget, decryptors).then((done) => done && actions.patchDealDraft({ transferTarget: "" }))}
            />
          )
        }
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
        onGoUpload={() => actions.openUpload()}
        onConnectionInfo={(task) => actions.openConnectionInfo({ kind: "upload", task: task as unknown as Record<string, unknown> })}
      />
      <SharesSection owned={mine} flows={shares} lists={shareLists} />
    </div>
  );
}
