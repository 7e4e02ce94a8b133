// The list of stored files: one button per file with its name, form, size, addressing mode,
// status, upload time, fee and expiry, and its storage class on the right.
import { Archive, FileLock2 } from "lucide-react";
import { formatWeiOst } from "../format/amounts";
import { formatSize } from "../format/sizes";
import { t, tf, type Locale } from "../texts/translate";
import { assetFormInfo } from "./assetForm";
import { assetStatusLabel } from "./assetStatus";
import { EmptyState } from "./EmptyState";
import { dateLocale } from "./localTime";
import { localeDateText, localeDateTimeText } from "../format/localeTexts";

export interface AssetListItem {
  id: string;
  fileName?: unknown;
  fileSize?: unknown;
  status?: unknown;
  access?: unknown;
  cidMode?: unknown;
  storageClass?: unknown;
  createdAt?: unknown;
  expiresAtUnix?: unknown;
  feeWei?: unknown;
  uploadForm?: unknown;
  bundleFiles?: unknown;
  chainOnly?: unknown;
}

export interface AssetListProps<A extends AssetListItem> {
  locale: Locale;
  assets: readonly A[];
  selectedAsset?: A | null;
  onSelect: (asset: A) => void;
  compact?: boolean;
  // The name a row is announced by, from the file's name; by default the row's whole text. A list
  // shown beside the page's main list names its rows after what choosing one does there.
  rowName?: (fileName: string) => string;
}

const positive = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : null);

// A row's two lines of facts, each a list of parts (size, kind, status; upload time, fee,
// expiry).
export function assetMetaParts(locale: Locale, a: AssetListItem): [string[], string[]] {
  const status = typeof a.status === "string" ? a.status : "";
  const size = typeof a.fileSize === "number" ? a.fileSize : Number(a.fileSize ?? 0);
  const first = [formatSize(Number.isFinite(size) ? size : 0), t(locale, a.cidMode === "unique" ? "cid_unique_short" : "cid_shared_short"), assetStatusLabel(locale, status) ?? status].filter(
    (p) => p !== "",
  );
  const second: string[] = [];
  const created = positive(a.createdAt);
  if (created !== null) second.push(`${t(locale, "data_uploaded_at")} ${localeDateTimeText(created, dateLocale(locale))}`);
  if (typeof a.feeWei === "string" && a.feeWei !== "") second.push(`${t(locale, "data_fee")} ${formatWeiOst(a.feeWei)} ZELK`);
  if (a.storageClass === "permanent") second.push(`${t(locale, "data_expires")} ${t(locale, "dur_permanent")}`);
  else {
    const expires = positive(a.expiresAtUnix);
    if (expires !== null) second.push(`${t(locale, "data_expires")} ${localeDateText(expires * 1000, dateLocale(locale))}`);
  }
  return [first, second];
}

// One line of facts: a narrow row wraps it between its parts, never inside one, so no date is
// cut.
function MetaLine({ parts }: { parts: readonly string[] }) {
  return (
    <span className="asset-meta">
      {parts.map((part, i) => (
        <span key={i} className="asset-meta-part">
          {i < parts.length - 1 ? `${part} · ` : part}
        </span>
      ))}
    </span>
  );
}

export function AssetList<A extends AssetListItem>({ locale, assets, selectedAsset, onSelect, compact = false, rowName }: AssetListProps<A>) {
  if (assets.length === 0) return <EmptyState title={t(locale, "dash_empty")} body={t(locale, "dash_empty_body")} />;
  return (
    <div className={compact ? "asset-list compact" : "asset-list"}>
      {assets.map((asset) => {
        const form = assetFormInfo(asset);
        const [meta, times] = assetMetaParts(locale, asset);
        const name = typeof asset.fileName === "string" && asset.fileName !== "" ? asset.fileName : asset.id;
        const active = selectedAsset?.id === asset.id;
        return (
          <button type="button" key={asset.id} className={active ? "asset-row active" : "asset-row"} aria-pressed={active} aria-label={rowName?.(name)} onClick={() => onSelect(asset)}>
            <span className="file-icon" aria-hidden>
              {asset.access === "private" ? <FileLock2 size={18} /> : <Archive size={18} />}
            </span>
            <span className="asset-main">
              <span className="asset-title">
                <span className="asset-name">{name}</span>
                {form?.form === "bundle" && (
                  <span className="pill form-pill bundle">{form.count !== undefined ? tf(locale, "data_bundle_pill", { count: form.count }) : t(locale, "up_form_bundle")}</span>
                )}
                {form?.form === "separate" && <span className="pill form-pill">{t(locale, "data_separate_pill")}</span>}
                {asset.chainOnly === true && (
                  <span className="pill form-pill" title={t(locale, "data_chain_record_hint")}>
                    {t(locale, "data_chain_record")}
                  </span>
                )}
              </span>
              <MetaLine parts={meta} />
              {times.length > 0 && <MetaLine parts={times} />}
            </span>
            <span className="asset-status">{t(locale, asset.storageClass === "permanent" ? "dur_permanent" : "dur_timed")}</span>
          </button>
        );
      })}
    </div>
  );
}
