// The shares section, the last of the data page: on the left the private files, the wallet's own
// shares (with their revocation) and the shares sealed to it; on the right sharing the chosen
// file by passcode or to an address, its share link when it has one, and opening a share someone
// sent.
import { Inbox, Loader2, RefreshCw, Share2 } from "lucide-react";
import { type ReactNode, type RefObject, useId, useRef, useState } from "react";
import { canRevoke, type ShareRow } from "../../../app/flows/shares/shareFlows";
import type { AssetRecord } from "../../../app/store/types";
import { t, tf, type Locale } from "../../../texts/translate";
import { AssetList } from "../../../ui/AssetList";
import { EmptyState } from "../../../ui/EmptyState";
import { AddressShareCard, PasscodeShareCard } from "../../../ui/ShareCards";
import { ShortId, shortId } from "../../../ui/ShortId";
import { ShareResult } from "../../../ui/ShareResult";
import "./shares.css";
import { dateLocale } from "../../../ui/localTime";
import { localeDateTimeText } from "../../../format/localeTexts";

export interface OpenShareError {
  field: "id" | "code";
  message: string;
}

export interface SharesViewProps {
  locale: Locale;
  address: string;
  assets: readonly AssetRecord[];
  selectedAsset: AssetRecord | null;
  busy: string;
  shareRecipient: string;
  shareFullLink: boolean;
  openShareId: string;
  openAccessCode: string;
  mine: readonly ShareRow[];
  toMe: readonly ShareRow[];
  listsLoading: boolean;
  listsError: string;
  onSelect: (asset: AssetRecord) => void;
  onShareRecipient: (text: string) => void;
  onShareFullLink: (on: boolean) => void;
  onPasscodeShare: () => void;
  onAddressShare: () => void;
  onOpenShareId: (text: string) => void;
  onOpenAccessCode: (text: string) => void;
  // Nothing on success, else the error for the share-id field ("id") or the code field.
  onOpenShare: (shareId?: string) => Promise<OpenShareError | null>;
  onRefresh: () => void;
  onRevoke: (row: ShareRow) => void;
  onCopyLink: (url: string) => void;
  onCopyCode: (code: string) => void;
}

const when = (locale: Locale, unix: number) => (unix > 0 ? localeDateTimeText(unix * 1000, dateLocale(locale)) : "—");
const text = (v: unknown) => (typeof v === "string" ? v : "");

function modeText(locale: Locale, mode: string): string {
  if (mode === "address") return t(locale, "sh_address");
  if (mode === "link_fragment") return t(locale, "sh_passcode");
  return mode || "—";
}

// One share: its id and file, its mode and recipient, its times when the chain gives them, and
// on the wallet's own list the sealer when it is not the wallet (a share that came with a file).
function ShareLine({ locale, row, address, busy, action, own }: { locale: Locale; row: ShareRow; address: string; busy: string; action: ReactNode; own: boolean }) {
  const sealedByOther = own && row.owner !== "" && row.owner.toLowerCase() !== address.toLowerCase();
  const modeLine = [`${t(locale, "sh_mode")}: ${modeText(locale, row.mode)}`];
  if (row.recipient !== "" && row.mode === "address") modeLine.push(`${t(locale, "sh_recipient")}: ${row.recipient}`);
  const timeLine: string[] = [];
  if (row.createdAtUnix > 0) timeLine.push(`${t(locale, "sh_created")}: ${when(locale, row.createdAtUnix)}`);
  if (row.expiresAtUnix > 0) timeLine.push(`${t(locale, "sh_expires")}: ${when(locale, row.expiresAtUnix)}`);
  return (
    <li className="list-row share-row" data-share-id={row.shareId} aria-busy={busy === `revoke:${row.shareId}` || undefined}>
      <Share2 size={16} aria-hidden />
      <div className="share-row-main">
        <ShortId id={row.shareId} />
        <ShortId id={row.intentId} className="field-hint" />
        <span className="field-hint">{modeLine.join(" · ")}</span>
        {timeLine.length > 0 && <span className="field-hint">{timeLine.join(" · ")}</span>}
        {sealedByOther && <span className="field-hint">{tf(locale, "sh_minted_by", { 0: row.owner })}</span>}
      </div>
      {action}
    </li>
  );
}

// A field of the open card with its error line, announced as an alert; the field is then marked
// invalid.
function OpenField(p: { inputRef: RefObject<HTMLInputElement | null>; label: string; placeholder: string; value: string; error: string; onChange: (text: string) => void }) {
  return (
    <>
      <label className="field">
        <span className="field-label">{p.label}</span>
        <input
          ref={p.inputRef}
          value={p.value}
          placeholder={p.placeholder}
          aria-invalid={p.error !== "" || undefined}
          onChange={(e) => p.onChange(e.target.value)}
          spellCheck={false}
          autoComplete="off"
        />
      </label>
      {p.error !== "" && (
        <p className="field-hint error" role="alert">
          {p.error}
        </p>
      )}
    </>
  );
}

function ShareList(p: { locale: Locale; rows: readonly ShareRow[]; address: string; busy: string; title: string; own: boolean; empty: ReactNode; action: (row: ShareRow) => ReactNode }) {
  if (p.rows.length === 0) return <>{p.empty}</>;
  return (
    <ul className="share-list" aria-label={p.title}>
      {p.rows.map((row) => (
        <ShareLine key={row.shareId} locale={p.locale} row={row} address={p.address} busy={p.busy} own={p.own} action={p.action(row)} />
      ))}
    </ul>
  );
}

export function SharesView(p: SharesViewProps) {
  const { locale } = p;
  const [errors, setErrors] = useState<{ id: string; code: string }>({ id: "", code: "" });
  const idField = useRef<HTMLInputElement | null>(null);
  const codeField = useRef<HTMLInputElement | null>(null);
  const filesTitle = useId();
  const noFile = p.selectedAsset === null;
  const link = text(p.selectedAsset?.shareUrl);
  const code = text(p.selectedAsset?.accessCode);

  const open = async (shareId?: string) => {
    setErrors({ id: "", code: "" });
    const answer = await p.onOpenShare(shareId);
    if (!answer) return;
    if (answer.field === "id") {
      setErrors({ id: answer.message, code: "" });
      idField.current?.focus();
    } else {
      setErrors({ id: "", code: answer.message });
      codeField.current?.focus();
    }
  };

  return (
    <div className="data-layout shares-view" id="data-shares">
      <div className="shares-main">
        <section className="surface" aria-labelledby={filesTitle}>
          <h2 className="section-title" id={filesTitle}>
            {t(locale, "sh_files")}
          </h2>
          <AssetList locale={locale} assets={p.assets} selectedAsset={p.selectedAsset} onSelect={p.onSelect} compact rowName={(name) => tf(locale, "sh_pick_file", { name })} />
        </section>
        <section className="surface share-lists">
          <div className="section-title-with-action">
            <h2 className="section-title">{t(locale, "sh_mine")}</h2>
            <button type="button" className="secondary-button" onClick={p.onRefresh}>
              <RefreshCw size={14} className={p.listsLoading ? "spin" : ""} aria-hidden /> {t(locale, "sh_refresh")}
            </button>
          </div>
          {p.listsError !== "" && <p className="field-hint error">{p.listsError}</p>}
          <ShareList
            locale={locale}
            rows={p.mine}
            address={p.address}
            busy={p.busy}
            title={t(locale, "sh_mine")}
            own
            empty={<EmptyState icon={Share2} title={t(locale, "sh_mine")} body={t(locale, "sh_empty")} />}
            action={(row) =>
              canRevoke(row, p.address) ? (
                <button
                  type="button"
                  className="danger-button"
                  aria-label={tf(locale, "sh_revoke_row", { id: shortId(row.shareId) })}
                  disabled={p.busy === `revoke:${row.shareId}`}
                  onClick={() => p.onRevoke(row)}
                >
                  {p.busy === `revoke:${row.shareId}` && <Loader2 size={15} className="spin" aria-hidden />}
                  {t(locale, "sh_revoke")}
                </button>
              ) : (
                <span className="field-hint">{t(locale, "sh_not_owner")}</span>
              )
            }
          />
          <h2 className="section-title">{t(locale, "sh_to_me")}</h2>
          <ShareList
            locale={locale}
            rows={p.toMe}
            address={p.address}
            busy={p.busy}
            title={t(locale, "sh_to_me")}
            own={false}
            empty={<EmptyState icon={Inbox} title={t(locale, "sh_to_me")} body={t(locale, "sh_to_me_empty")} />}
            action={(row) => (
              <button
                type="button"
                className="secondary-button"
                aria-label={tf(locale, "sh_open_row", { id: shortId(row.shareId) })}
                disabled={p.busy === "open-share"}
                onClick={() => void open(row.shareId)}
              >
                {t(locale, "sh_open_button")}
              </button>
            )}
          />
        </section>
      </div>
      <aside className="detail-panel detail-panel-grows shares-panel" aria-labelledby="shares-method">
        <h2 className="section-title" id="shares-method">
          {t(locale, "sh_method")}
        </h2>
        <PasscodeShareCard locale={locale} fullLink={p.shareFullLink} disabled={noFile} running={p.busy === "share"} onFullLink={p.onShareFullLink} onGenerate={p.onPasscodeShare} />
        <AddressShareCard locale={locale} recipient={p.shareRecipient} disabled={noFile} running={p.busy === "address-share"} onRecipient={p.onShareRecipient} onShare={p.onAddressShare} />
        {link !== "" && <ShareResult locale={locale} url={link} accessCode={code} onCopyLink={p.onCopyLink} onCopyCode={p.onCopyCode} />}
        <section className="share-card muted-card" aria-label={t(locale, "sh_open")}>
          <h3>{t(locale, "sh_open")}</h3>
          <p className="field-hint">{t(locale, "sh_open_note")}</p>
          <OpenField inputRef={idField} label={t(locale, "sh_share_id")} placeholder={t(locale, "sh_open_id_placeholder")} value={p.openShareId} error={errors.id} onChange={p.onOpenShareId} />
          <OpenField inputRef={codeField} label={t(locale, "sh_code")} placeholder={t(locale, "sh_open_code_placeholder")} value={p.openAccessCode} error={errors.code} onChange={p.onOpenAccessCode} />
          <button type="button" className="primary-button" disabled={p.busy === "open-share"} onClick={() => void open()}>
            {p.busy === "open-share" && <Loader2 size={15} className="spin" aria-hidden />}
            {t(locale, "sh_open_button")}
          </button>
        </section>
      </aside>
    </div>
  );
}
