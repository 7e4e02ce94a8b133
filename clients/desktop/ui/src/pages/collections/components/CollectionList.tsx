// The left side of the collections page: the refresh button, the error, the wallet's
// collections (one row each) and the form that creates a new one.
import { Archive, FolderPlus, RefreshCw } from "lucide-react";
import { useState } from "react";
import type { CollectionRow } from "../../../app/flows/collections/collectionModel";
import { t, type Locale } from "../../../texts/translate";
import { EmptyState } from "../../../ui/EmptyState";
import { dateLocale } from "../../../ui/localTime";
import { localeDateTimeText } from "../../../format/localeTexts";

export interface CollectionListProps {
  locale: Locale;
  hasWallet: boolean;
  loading: boolean;
  error: string;
  collections: readonly CollectionRow[];
  selectedId: string;
  onRefresh: () => void;
  onOpen: (id: string) => void;
  // Resolves true when the collection was created (the inputs are cleared then).
  onCreate: (name: string, description: string) => Promise<boolean>;
}

export function CollectionList(p: CollectionListProps) {
  const { locale } = p;
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  return (
    <section className="surface">
      <div className="section-head">
        <button type="button" className="secondary-button sm" onClick={p.onRefresh}>
          <RefreshCw size={14} className={p.loading ? "spin" : ""} aria-hidden /> {t(locale, "sh_refresh")}
        </button>
      </div>
      {p.error && (
        <p className="field-hint error" role="alert">
          {p.error}
        </p>
      )}
      {p.collections.length === 0 ? (
        <EmptyState icon={Archive} title={t(locale, "col_none")} body={t(locale, "col_none_body")} />
      ) : (
        <div className="asset-list">
          {p.collections.map((c) => {
            const active = c.id === p.selectedId;
            return (
              <button type="button" key={c.id} className={active ? "asset-row active" : "asset-row"} aria-pressed={active} onClick={() => p.onOpen(c.id)}>
                <span className="file-icon" aria-hidden>
                  <Archive size={18} />
                </span>
                <span className="asset-main">
                  <span className="asset-title">
                    <span className="asset-name">{c.name || c.id}</span>
                  </span>
                  <span className="asset-meta mono">{c.id}</span>
                  {c.description && <span className="asset-meta">{c.description}</span>}
                  {c.createdAtUnix > 0 && <span className="asset-meta">{localeDateTimeText(c.createdAtUnix * 1000, dateLocale(locale))}</span>}
                </span>
              </button>
            );
          })}
        </div>
      )}
      <h3>{t(locale, "col_create")}</h3>
      <div className="inline-form">
        <input type="text" aria-label={t(locale, "col_name")} placeholder={t(locale, "col_name")} maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
        <button
          type="button"
          className="primary-button"
          disabled={!p.hasWallet}
          onClick={() =>
            void p.onCreate(name, description).then((done) => {
              if (!done) return;
              setName("");
              setDescription("");
            })
          }
        >
          <FolderPlus size={16} aria-hidden /> {t(locale, "col_create")}
        </button>
        <input
          type="text"
          className="inline-form-full"
          aria-label={t(locale, "col_description")}
          placeholder={t(locale, "col_description")}
          maxLength={400}
          value={description}
          onChange={(e) => setDescription(e.target.value)}
        />
      </div>
    </section>
  );
}
