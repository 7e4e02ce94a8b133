// The collections page's view: the wallet's collections, their files and records, and the forms
// that create a collection and append a stored file to one; a collection's files download one by
// one or all together through the root's downloads.
import { useMemo } from "react";
import { useCollectionBrowser } from "../../app/flows/collections/useCollectionBrowser";
import { useDownloads } from "../../app/flows/downloads/useDownloads";
import { useAppSelector } from "../../app/store/context";
import { selectedAddress, visibleAssets } from "../../app/store/selectors";
import type { Locale } from "../../texts/translate";
import { CollectionDetail } from "./components/CollectionDetail";
import { CollectionList } from "./components/CollectionList";

export interface CollectionsViewProps {
  locale: Locale;
}

export function CollectionsView({ locale }: CollectionsViewProps) {
  const browser = useCollectionBrowser();
  const downloads = useDownloads();
  const address = useAppSelector(selectedAddress);
  const busy = useAppSelector((s) => s.busy);
  const assets = useAppSelector(visibleAssets);
  const choices = useMemo(
    () =>
      assets
        .filter((a) => typeof a.intentId === "string" && a.intentId !== "" && (!a.owner || String(a.owner).toLowerCase() === address.toLowerCase()))
        .map((a) => ({ intentId: String(a.intentId), fileName: typeof a.fileName === "string" && a.fileName !== "" ? a.fileName : String(a.intentId) })),
    [assets, address],
  );
  return (
    <div className="data-layout" id="collections-view">
      <CollectionList
        locale={locale}
        hasWallet={address !== ""}
        loading={browser.loading}
        error={browser.error}
        collections={browser.collections}
        selectedId={browser.selectedId}
        onRefresh={browser.refresh}
        onOpen={browser.open}
        onCreate={browser.create}
      />
      <CollectionDetail
        key={browser.selectedId}
        locale={locale}
        busy={busy === "download"}
        selectedId={browser.selectedId}
        detail={browser.detail}
        files={browser.files}
        records={browser.records}
        choices={choices}
        onDownload={(f) => void downloads.downloadCollectionFile({ intentId: f.intentId, fileName: f.fileName || f.intentId, encrypted: f.encrypted })}
        onDownloadAll={(files) => void downloads.downloadCollection(files.map((f) => ({ intentId: f.intentId, fileName: f.fileName || f.intentId, encrypted: f.encrypted })))}
        onAppend={(choice, kind, key) => browser.append(choice?.intentId ?? "", choice?.fileName ?? "", kind, key)}
      />
    </div>
  );
}
