// The stored-file view: the unfinished storage orders, the search box, the stored-file list and
// the detail panel of the chosen file. It only shows and asks; every action is a callback.
import { Clock, Download, FileLock2, Loader2, RefreshCw, Search } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { formatWeiOst } from "../../../format/amounts";
import { formatSize } from "../../../format/sizes";
import { MarkdownText } from "../../../markdown/MarkdownText";
import { t, tf, type Locale } from "../../../texts/translate";
import { AssetList, type AssetListItem } from "../../../ui/AssetList";
import { assetFormInfo } from "../../../ui/assetForm";
import { assetStatusLabel } from "../../../ui/assetStatus";
import { CopyAction, SecretCard } from "../../../ui/SecretCard";
import { EmptyState } from "../../../ui/EmptyState";
import { lifeMeter } from "../dataModel";
import { dateLocale } from "../../../ui/localTime";
import { ShortId } from "../../../ui/ShortId";
import type { DasSummary, FileHealth, RepairTask } from "../../../app/store/types";
import { DetailItem } from "./DetailItem";
import { HealthBlock } from "./HealthBlock";
import { localeDateText, localeDateTimeText } from "../../../format/localeTexts";

export interface DataAsset extends AssetListItem {
  intentId?: unknown;
  duration?: unknown;
  dataKeyBase64?: unknown;
}

export interface UnfinishedOrder {
  intentId: string;
  fileName: string;
  fileSize: number;
  deadlineUnix: number;
  lockedFeeWei: string;
  segmentCount: number;
  committedSegments: number;
}

export interface TextPreview {
  kind: "text" | "description";
  text: string;
  error: string;
}

export interface DataViewProps {
  locale: Locale;
  busy: string;
  query: string;
  onQuery: (q: string) => void;
  assets: readonly DataAsset[];
  selectedAsset: DataAsset | null;
  onSelect: (asset: DataAsset) => void;
  unfinishedIntents: readonly UnfinishedOrder[];
  unfinishedLoading: boolean;
  unfinishedHint: string;
  resumeAgentReady: boolean;
  textPreview: TextPreview | null;
  // The chosen file is a text record (its text is the preview; there is nothing to download).
  textRecord: boolean;
  ownedByMe: boolean | null;
  decryptorCount: number | null;
  health: FileHealth | null;
  repairTasks: readonly RepairTask[];
  das: DasSummary | null;
  dasBusy: boolean;
  onRunDAS: () => void;
  // Whether the chain holds the wallet's receiving key (null while it is read or unread).
  receivingOn: boolean | null;
  receivingError: string;
  onEnableReceiving: () => void;
  onDownload: () => void;
  onRefreshUnfinished: () => void;
  onResumeUnfinished: (order: UnfinishedOrder, file: File) => void;
  onResumeNeedsAgent: () => void;
  onTerminateUnfinished: (order: UnfinishedOrder) => void;
  onCopyId: (id: string) => Promise<void>;
  onCopySecret: (secret: string) => Promise<void>;
  // More actions on the chosen file, shown under its download button (the share action).
  detailActions?: (asset: DataAsset) => ReactNode;
  // The deal actions of the selected file (renew or top up, transfer, delete).
  dealActions?: ReactNode;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

// A file of these statuses is not stored (its upload waits, runs or failed): there is nothing to
// download and no deal to renew, move or delete; its task in the list below carries its actions.
const NOT_STORED = new Set(["local", "uploading", "error"]);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v ?? 0) || 0);

function useCopied(ms: number): [boolean, (run: () => Promise<void>) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [
    copied,
    (run) => {
      void run().then(
        () => {
          setCopied(true);
          clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), ms);
        },
        () => {},
      );
    },
  ];
}

function StorageOrderId({ locale, id, onCopy }: { locale: Locale; id: string; onCopy: (id: string) => Promise<void> }) {
  const [copied, copy] = useCopied(1_500);
  return (
    <div className="detail-item detail-wide">
      <span className="detail-label">{t(locale, "data_storage_order")}</span>
      <div className="detail-id-row">
        <span className="mono">{id || "—"}</span>
        {id && <CopyAction copied={copied} onClick={() => copy(() => onCopy(id))} label={t(locale, "common_copy")} copiedLabel={t(locale, "common_copied")} />}
      </div>
    </div>
  );
}

// A secret not asked for shows none of its characters.
const HIDDEN_SECRET = "••••••••••••••••";

// The file's data key, hidden until "Show".
function DataKeyBox({ locale, dataKey, onCopy }: { locale: Locale; dataKey: string; onCopy: (secret: string) => Promise<void> }) {
  const [shown, setShown] = useState(false);
  const [copied, copy] = useCopied(2_000);
  return (
    <SecretCard
      tone="info"
      label="Data Key"
      value={shown ? dataKey : HIDDEN_SECRET}
      note={t(locale, "data_key_note")}
      actions={
        <>
          <button type="button" className="secret-copy" onClick={() => setShown((v) => !v)}>
            {t(locale, shown ? "common_hide" : "common_show")}
          </button>
          <CopyAction copied={copied} onClick={() => copy(() => onCopy(dataKey))} label={t(locale, "common_copy")} copiedLabel={t(locale, "common_copied")} />
        </>
      }
    />
  );
}

// Whether others can send this wallet encrypted files: enabled, a button that enables it, or
// reading; the reason a read failed under it.
function ReceivingRow({ locale, on, error, busy, onEnable }: { locale: Locale; on: boolean | null; error: string; busy: boolean; onEnable: () => void }) {
  return (
    <div className="receive-row">
      <p className="field-hint">{t(locale, "data_receive_body")}</p>
      {on === true ? (
        <span className="pill ok">{t(locale, "data_receive_on")}</span>
      ) : on === false || error !== "" ? (
        <button type="button" className="secondary-button" disabled={busy} onClick={onEnable}>
          {busy && <Loader2 size={15} className="spin" aria-hidden />}
          {t(locale, "data_receive_enable")}
        </button>
      ) : (
        <span className="pill">{t(locale, "data_reading")}</span>
      )}
      {error !== "" && <p className="field-hint error">{error}</p>}
    </div>
  );
}

function DetailPanel(p: DataViewProps & { asset: DataAsset }) {
  const { locale, asset } = p;
  const intentId = text(asset.intentId);
  const permanent = asset.storageClass === "permanent";
  const duration = num(asset.duration);
  const form = assetFormInfo(asset);
  const created = num(asset.createdAt);
  const expires = num(asset.expiresAtUnix);
  const names = Array.isArray(asset.bundleFiles) ? asset.bundleFiles.filter((n): n is string => typeof n === "string") : [];
  const meter = expires > 0 ? lifeMeter(Math.floor(Date.now() / 1000), Math.floor(created / 1000), expires) : null;
  const dataKey = asset.access === "private" ? text(asset.dataKeyBase64) : "";
  const stored = !NOT_STORED.has(text(asset.status));
  const formText = !form
    ? ""
    : form.form === "bundle"
      ? form.count !== undefined
        ? tf(locale, "data_form_bundle", { count: form.count })
        : t(locale, "up_form_bundle")
      : t(locale, form.form === "separate" ? "data_form_separate" : "data_form_single");
  return (
    <aside className="detail-panel" aria-label={text(asset.fileName) || asset.id}>
      <div className="detail-header">
        <FileLock2 size={20} aria-hidden />
        <div>
          <h2>{text(asset.fileName) || asset.id}</h2>
          {intentId ? <ShortId id={intentId} /> : <span className="field-hint">{t(locale, stored ? "data_no_order" : "data_waiting_upload")}</span>}
        </div>
      </div>
      {p.textPreview && (
        <div className="surface upload-options">
          <h3>{p.textPreview.kind === "text" ? (locale === "zh" ? "文字" : "Text") : locale === "zh" ? "简介" : "Description"}</h3>
          {p.textPreview.error ? <p className="field-hint error">{p.textPreview.error}</p> : <MarkdownText text={p.textPreview.text} />}
        </div>
      )}
      <div className="action-stack">
        {!stored && <p className="field-hint">{t(locale, text(asset.status) === "error" ? "data_upload_failed_hint" : "data_not_stored_hint")}</p>}
        {stored && !p.textRecord && (
          <button type="button" className="primary-button" disabled={p.busy === "download" || intentId === ""} onClick={p.onDownload}>
            {p.busy === "download" ? <Loader2 size={16} className="spin" aria-hidden /> : <Download size={16} aria-hidden />}
            {t(locale, "data_download")}
          </button>
        )}
        {stored && !p.textRecord && intentId === "" && <p className="field-hint">{t(locale, "data_no_order_hint")}</p>}
        {p.detailActions?.(asset)}
        {p.ownedByMe === false && <p className="field-hint">{t(locale, "data_not_owner")}</p>}
        {stored && p.dealActions}
      </div>
      <div className="detail-grid">
        <StorageOrderId locale={locale} id={intentId} onCopy={p.onCopyId} />
        <DetailItem label={t(locale, "data_size")} value={formatSize(num(asset.fileSize))} />
        <DetailItem label={t(locale, "data_uploaded_at")} value={created > 0 ? localeDateTimeText(created, dateLocale(locale)) : "—"} />
        <DetailItem label={t(locale, "data_encryption")} value={t(locale, asset.access === "private" ? "data_encryption_private" : "up_public")} />
        {formText && <DetailItem label={t(locale, "data_upload_form")} value={formText} />}
        <DetailItem label={t(locale, "data_cid_mode")} value={t(locale, asset.cidMode === "unique" ? "data_cid_unique" : "data_cid_shared")} />
        <DetailItem label={t(locale, "data_status")} value={assetStatusLabel(locale, text(asset.status)) ?? text(asset.status)} />
        <DetailItem label={t(locale, "data_expires")} value={expires > 0 ? localeDateText(expires * 1000, dateLocale(locale)) : "—"} />
        <DetailItem
          label={t(locale, "data_lifetime")}
          value={permanent ? t(locale, "dur_permanent") : duration > 0 ? tf(locale, "data_duration_days", { days: Math.round(duration / 86_400) }) : "—"}
        />
        <DetailItem label={t(locale, "data_fee")} value={text(asset.feeWei) ? `${formatWeiOst(asset.feeWei)} ZELK` : "—"} />
        <DetailItem label={t(locale, "data_decryptors")} value={p.decryptorCount === null ? t(locale, "data_not_read") : String(p.decryptorCount)} />
      </div>
      {names.length > 0 && (
        <div className="surface upload-options">
          <h3>{tf(locale, "data_bundle_contents", { count: names.length })}</h3>
          <ul>
            {names.slice(0, 20).map((n) => (
              <li key={n} className="mono">
                {n}
              </li>
            ))}
          </ul>
          {names.length > 20 && <p className="field-hint">{tf(locale, "data_bundle_more", { count: names.length - 20 })}</p>}
        </div>
      )}
      {meter && (
        <div className="meter-block">
          <span className="meter-label">{t(locale, "data_time_left")}</span>
          <span className="meter-value">{tf(locale, "data_lifetime_left", { days: meter.daysLeft })}</span>
          <div className="meter" role="progressbar" aria-valuenow={meter.percent} aria-valuemin={0} aria-valuemax={100}>
            <div className="meter-fill hatch" style={{ width: `${meter.percent}%` }} />
          </div>
        </div>
      )}
      <HealthBlock locale={locale} health={p.health} repairTasks={p.repairTasks} das={p.das} dasBusy={p.dasBusy} hasOrder={intentId !== ""} onRunDAS={p.onRunDAS} />
      {dataKey && <DataKeyBox locale={locale} dataKey={dataKey} onCopy={p.onCopySecret} />}
      <ReceivingRow locale={locale} on={p.receivingOn} error={p.receivingError} busy={p.busy === "receiving"} onEnable={p.onEnableReceiving} />
    </aside>
  );
}

function Unfinished(p: DataViewProps) {
  const { locale } = p;
  const picker = useRef<HTMLInputElement | null>(null);
  const chosen = useRef<UnfinishedOrder | null>(null);
  if (p.unfinishedIntents.length === 0 && !p.unfinishedLoading) return null;
  return (
    <section className="surface">
      <div className="section-head">
        <h2>{tf(locale, "data_unfinished_title", { count: p.unfinishedIntents.length })}</h2>
        <button type="button" className="ghost-button" onClick={p.onRefreshUnfinished} aria-label={t(locale, "data_unfinished_refresh")}>
          <RefreshCw size={14} className={p.unfinishedLoading ? "spin" : ""} aria-hidden /> {t(locale, "data_unfinished_refresh")}
        </button>
      </div>
      <p className="hint-box">{p.unfinishedHint}</p>
      <input
        ref={picker}
        type="file"
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          if (file && chosen.current) p.onResumeUnfinished(chosen.current, file);
          e.target.value = "";
        }}
      />
      {p.unfinishedIntents.map((o) => (
        <div key={o.intentId} className="list-row">
          <Clock size={16} aria-hidden />
          <div>
            <span className="mono">{o.fileName}</span>
            <span className="field-hint">
              {[
                formatSize(o.fileSize),
                o.deadlineUnix > 0 ? tf(locale, "data_unfinished_deadline", { time: localeDateTimeText(o.deadlineUnix * 1000, dateLocale(locale)) }) : "—",
                `${formatWeiOst(o.lockedFeeWei)} ZELK`,
              ].join(" · ")}
            </span>
            {o.segmentCount > 0 && <span className="field-hint">{tf(locale, "data_unfinished_progress", { done: o.committedSegments, total: o.segmentCount })}</span>}
          </div>
          <button
            type="button"
            className="secondary-button"
            disabled={p.busy === "upload"}
            onClick={() => {
              if (!p.resumeAgentReady) return p.onResumeNeedsAgent();
              chosen.current = o;
              picker.current?.click();
            }}
          >
            {t(locale, "data_unfinished_resume")}
          </button>
          <button type="button" className="danger-button" onClick={() => p.onTerminateUnfinished(o)}>
            {t(locale, "data_unfinished_terminate")}
          </button>
        </div>
      ))}
    </section>
  );
}

export function DataView(p: DataViewProps) {
  const { locale } = p;
  return (
    <div id="data-assets" className="data-page-assets">
      <Unfinished {...p} />
      <div className="data-layout">
        <section className="surface">
          <label className="search-box data-search">
            <Search size={16} aria-hidden />
            <input type="search" aria-label={t(locale, "search_placeholder")} placeholder={t(locale, "search_placeholder")} value={p.query} onChange={(e) => p.onQuery(e.target.value)} />
          </label>
          <AssetList locale={locale} assets={p.assets} selectedAsset={p.selectedAsset} onSelect={p.onSelect} />
        </section>
        {p.selectedAsset ? (
          <DetailPanel {...p} key={p.selectedAsset.id} asset={p.selectedAsset} />
        ) : (
          <aside className="detail-panel">
            <EmptyState title={t(locale, "data_pick_file")} body={t(locale, "data_pick_file_body")} />
          </aside>
        )}
      </div>
    </div>
  );
}
