// The frame's actions: the download bar, the hosted dialogs' switches, the mining runtime and
// the background's counters. They join the root's actions (`createActions`).
import type { MiningAlert } from "../../mining/alerts";
import type { MiningStatus } from "../../mining/status";
import type { AppState, ConnectionTarget, DownloadSnapshot, WalletRecord } from "./types";
import { withFields } from "./sameData";

type SetState = (update: (s: AppState) => AppState) => void;

// The wallets a deletion proposes: the one wallet, or with `family` every wallet of its seed
// (just the one when it has no seed id).
export function walletDeletionIds(wallets: readonly WalletRecord[], id: string, family: boolean): string[] {
  const wallet = wallets.find((w) => w.id === id);
  if (!wallet) return [];
  const seed = typeof wallet.seedId === "string" ? wallet.seedId : "";
  if (!family || seed === "") return [wallet.id];
  return wallets.filter((w) => w.seedId === seed).map((w) => w.id);
}

export function createFrameActions(set: SetState) {
  return {
    setBusy(tag: string) {
      set((s) => (s.busy === tag ? s : { ...s, busy: tag }));
    },
    setDownload(download: DownloadSnapshot | null) {
      set((s) => ({ ...s, download }));
    },
    setResumableDownloads(list: Record<string, unknown>[]) {
      set((s) => ({ ...s, resumableDownloads: list }));
    },
    openConnectionInfo(target: ConnectionTarget) {
      set((s) => ({ ...s, connectionTarget: target }));
    },
    closeConnectionInfo() {
      set((s) => ({ ...s, connectionTarget: null }));
    },
    // Only a whole number of bytes above zero can be announced; anything else opens nothing.
    askCapacityChange(bytes: number) {
      if (!Number.isSafeInteger(bytes) || bytes <= 0) return;
      set((s) => ({ ...s, capacityConfirm: bytes }));
    },
    closeCapacityChange() {
      set((s) => ({ ...s, capacityConfirm: null }));
    },
    // The start flow hands over how it continues; the confirmation runs it on a yes.
    askCustomMinerStart(continueStart: () => Promise<void>) {
      set((s) => ({ ...s, customMinerConfirm: continueStart }));
    },
    closeCustomMinerStart() {
      set((s) => ({ ...s, customMinerConfirm: null }));
    },
    proposeWalletDeletion(id: string, family: boolean) {
      set((s) => ({ ...s, walletsToDelete: walletDeletionIds(s.desktop.wallets, id, family) }));
    },
    closeWalletDeletion() {
      set((s) => ({ ...s, walletsToDelete: [] }));
    },
    // Removes the proposed wallets; the selection moves to the first remaining wallet when the
    // selected one was among them. Answers the removed records.
    removeProposedWallets(): WalletRecord[] {
      let removed: WalletRecord[] = [];
      set((s) => {
        const ids = new Set(s.walletsToDelete);
        removed = s.desktop.wallets.filter((w) => ids.has(w.id));
        const wallets = s.desktop.wallets.filter((w) => !ids.has(w.id));
        const selected = s.desktop.selectedWalletId ?? "";
        const selectedGone = selected === "" || ids.has(selected) || !wallets.some((w) => w.id === selected);
        const selectedWalletId = selectedGone ? (wallets[0]?.id ?? "") : selected;
        return { ...s, walletsToDelete: [], desktop: { ...s.desktop, wallets, selectedWalletId } };
      });
      return removed;
    },
    setMiningRuntime(status: MiningStatus) {
      set((s) => withFields(s, { miningRuntime: status }));
    },
    setMiningAlerts(alerts: MiningAlert[]) {
      set((s) => withFields(s, { miningAlerts: alerts }));
    },
    refreshMinerRecord() {
      set((s) => ({ ...s, minerRecordRefresh: s.minerRecordRefresh + 1 }));
    },
    refreshCollections() {
      set((s) => ({ ...s, collectionsRefresh: s.collectionsRefresh + 1 }));
    },
    chooseCollection(id: string) {
      set((s) => ({ ...s, chosenCollectionId: id }));
    },
    retryReceiving() {
      set((s) => ({ ...s, receivingRetry: s.receivingRetry + 1 }));
    },
    noteTransfer() {
      set((s) => ({ ...s, transferRefresh: s.transferRefresh + 1 }));
    },
  };
}
