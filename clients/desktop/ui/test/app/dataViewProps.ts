// The data page's view with one stored file selected and every action a no-op, for tests of
// its detail panel.
import type { DataAsset, DataViewProps } from "../../src/pages/data/components/DataView";
import type { Locale } from "../../src/texts/translate";

export function oneAssetProps(asset: DataAsset, locale: Locale = "en"): DataViewProps {
  const nothing = () => {};
  return {
    locale,
    busy: "",
    query: "",
    onQuery: nothing,
    assets: [asset],
    selectedAsset: asset,
    onSelect: nothing,
    unfinishedIntents: [],
    unfinishedLoading: false,
    unfinishedHint: "",
    resumeAgentReady: false,
    textPreview: null,
    textRecord: false,
    ownedByMe: true,
    decryptorCount: 1,
    health: null,
    repairTasks: [],
    das: null,
    dasBusy: false,
    onRunDAS: nothing,
    receivingOn: true,
    receivingError: "",
    onEnableReceiving: nothing,
    onDownload: nothing,
    onRefreshUnfinished: nothing,
    onResumeUnfinished: nothing,
    onResumeNeedsAgent: nothing,
    onTerminateUnfinished: nothing,
    onCopyId: async () => {},
    onCopySecret: async () => {},
  };
}
