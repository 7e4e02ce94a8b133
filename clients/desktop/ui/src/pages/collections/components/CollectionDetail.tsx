// The right side of the collections page: the opened collection with its files (each with a
// download button, and one button for them all), the form that appends a stored file, and its
// first records; without one, a prompt to pick a collection.
import { Archive, Download, FilePlus2 } from "lucide-react";
import { useState } from "react";
import { bundleCountOf, RECORDS_SHOWN, type CollectionFileRow, type CollectionRecordRow, type CollectionRow } from "../../../app/flows/collections/collectionModel";
import { t, tf, type Locale } from "../../../texts/translate";
import { EmptyState } from "../../../ui/EmptyState";
import { ShortId } from "../../../ui/ShortId";

export interface AppendChoice {
  intentId: string;
  fileName: string;
}

export interface CollectionDetailProps {
  locale: Locale;
  busy: boolean;
  selectedId: string;
  detail: CollectionRow | null;
  files: readonly CollectionFileRow[];
  records: readonly CollectionRecordRow[];
  choices: readonly AppendChoice[];
  onDownload: (file: CollectionFileRow) => void;
  onDownloadAll: (files: readonly CollectionFileRow[]) => void;
  onAppend: (choice: AppendChoice | null, kind: string, key: string) => Promise<boolean>;
}

export function CollectionDetail(p: CollectionDetailProps) {
  const { locale } = p;
  const [chosen, setChosen] = useState("");
  const [kind, setKind] = useState("");
  const [key, setKey] = useState("");
  if (p.selectedId === "") {
    return (
      <aside className="detail-panel">
        <EmptyState icon={Archive} title={t(locale, "col_pick")} body={t(locale, "col_pick_body")} />
      </aside>
    );
  }
  const title = p.detail?.name || p.detail?.id || p.selectedId;
  return (
    <aside className="detail-panel detail-panel-grows" aria-label={title}>
      <div className="detail-header">
        <Archive size={20} aria-hidden />
        <div>
          <h2>{title}</h2>
          <ShortId id={p.selectedId} />
        </div>
      </div>
      <div className="section-head">
        <h3>{t(locale, "col_files")}</h3>
        {p.files.length > 0 && (
          <button type="button" className="primary-button" disabled={p.busy} onClick={() => p.onDownloadAll(p.files)}>
            <Download size={16} aria-hidden /> {t(locale, "col_download_all")}
          </button>
        )}
      </div>
      {p.files.length === 0 ? (
        <p className="field-hint">{t(locale, "col_files_empty")}</p>
      ) : (
        <div className="asset-list">
          {p.files.map((f) => {
            const count = f.kind === "bundle" ? bundleCountOf(f.fileName) : null;
            return (
              <div key={f.recordId || f.intentId} className="asset-row">
                <span className="file-icon" aria-hidden>
                  <Archive size={18} />
                </span>
                <span className="asset-main">
                  <span className="asset-title">
                    <span className="asset-name">{f.fileName || f.intentId}</span>
                    {f.kind === "bundle" && <span className="pill form-pill bundle">{count !== null ? tf(locale, "data_bundle_pill", { count }) : t(locale, "up_form_bundle")}</span>}
                  </span>
                  <ShortId id={f.intentId} className="asset-meta" />
                  {f.kind !== "" && f.kind !== "bundle" && <span className="asset-meta">{`${t(locale, "col_kind")}: ${f.kind}`}</span>}
                </span>
                <button type="button" className="secondary-button sm" disabled={p.busy} aria-label={`${t(locale, "data_download")} ${f.fileName || f.intentId}`} onClick={() => p.onDownload(f)}>
                  <Download size={14} aria-hidden /> {t(locale, "data_download")}
                </button>
              </div>
            );
          })}
        </div>
      )}
      <h3>{t(locale, "col_append")}</h3>
      <div className="inline-form collection-append">
        <select aria-label={t(locale, "col_pick_asset")} value={chosen} onChange={(e) => setChosen(e.target.value)}>
          <option value="">{t(locale, "col_pick_asset")}</option>
          {p.choices.map((c) => (
            <option key={c.intentId} value={c.intentId}>
              {c.fileName}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="secondary-button"
          disabled={chosen === ""}
          onClick={() =>
            void p.onAppend(p.choices.find((c) => c.intentId === chosen) ?? null, kind, key).then((done) => {
              if (!done) return;
              setKind("");
              setKey("");
            })
          }
        >
          <FilePlus2 size={16} aria-hidden /> {t(locale, "col_append")}
        </button>
      </div>
      <div className="form-grid collection-append-fields">
        <label className="field">
          <span className="field-label">{t(locale, "col_kind")}</span>
          <input type="text" aria-label={t(locale, "col_kind")} placeholder={t(locale, "col_kind")} maxLength={40} value={kind} onChange={(e) => setKind(e.target.value)} />
          <span className="field-hint">{t(locale, "col_kind_hint")}</span>
        </label>
        <label className="field">
          <span className="field-label">{t(locale, "col_key")}</span>
          <input type="text" className="mono" aria-label={t(locale, "col_key")} placeholder={t(locale, "col_key")} maxLength={120} value={key} onChange={(e) => setKey(e.target.value)} />
          <span className="field-hint">{t(locale, "col_key_hint")}</span>
        </label>
      </div>
      {p.records.length > 0 && (
        <div className="surface upload-options collection-records">
          <h3>{`${t(locale, "col_records")} · ${p.records.length}`}</h3>
          <ul className="record-list">
            {p.records.slice(0, RECORDS_SHOWN).map((r) => (
              <li key={r.recordId} className="record-line">
                <ShortId id={r.recordId} />
                <ShortId id={r.intentId} className="field-hint" />
              </li>
            ))}
          </ul>
        </div>
      )}
    </aside>
  );
}
