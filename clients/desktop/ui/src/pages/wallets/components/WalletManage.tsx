// The wallet management column: the name and import fields with their buttons, then the
// wallets on this device by family, each row with its menu (rename, a new sub-address, the
// phrase and the key behind a PIN check, deletion).
import { Loader2, Plus } from "lucide-react";
import { useState } from "react";
import type { WalletRecord } from "../../../app/store/types";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { PinGate } from "../../../app/frame/PinGate";
import { EmptyState } from "../../../ui/EmptyState";
import type { KeyReveal } from "../../../app/flows/wallets/useKeyReveal";
import { WalletFamilyList, type WalletEditCallbacks } from "./WalletFamilyList";

export interface WalletManageProps {
  locale: Locale;
  wallets: readonly WalletRecord[];
  selectedId: string;
  busy: string;
  displayName: (wallet: WalletRecord) => string;
  onCreate: (name: string) => void;
  onImport: (text: string, name: string) => Promise<boolean>;
  reveal: KeyReveal;
  edits: WalletEditCallbacks;
  onPinConfigured: () => void;
  // The name field, kept by the root.
  name: string;
  onName: (name: string) => void;
}

export function WalletManage({ locale, wallets, selectedId, busy, displayName, onCreate, onImport, reveal, edits, onPinConfigured, name, onName }: WalletManageProps) {
  const [importText, setImportText] = useState("");
  const creating = busy === "wallet-create";
  return (
    <section className="surface" aria-labelledby="wallet-manage-title">
      <h2 id="wallet-manage-title">{t(locale, "wallet_manage")}</h2>
      <div className="form-grid wallet-forms">
        <label className="field">
          <span className="field-label">{t(locale, "wallet_name_field")}</span>
          <input value={name} onChange={(e) => onName(e.target.value)} />
        </label>
        <button type="button" className="primary-button" disabled={busy !== ""} onClick={() => onCreate(name)}>
          {creating ? <Loader2 size={16} className="spin" aria-hidden /> : <Plus size={16} aria-hidden />}
          <span>{t(locale, creating ? "wallet_creating" : "wallet_create_button")}</span>
        </button>
        <label className="field wallet-import-field">
          <span className="field-label">{t(locale, "wallet_import_field")}</span>
          <input type="password" autoComplete="off" placeholder={t(locale, "wallet_import_placeholder")} value={importText} onChange={(e) => setImportText(e.target.value)} />
        </label>
        <button
          type="button"
          className="secondary-button wallet-import-button"
          disabled={importText.trim() === "" || busy !== ""}
          onClick={() => void onImport(importText, name).then((done) => done && setImportText(""))}
        >
          {t(locale, "wallet_import_button")}
        </button>
      </div>
      <h3>{t(locale, "wallet_local_title")}</h3>
      {reveal.error && (
        <p className="field-hint error" role="alert">
          {reveal.error}
        </p>
      )}
      {wallets.length === 0 ? (
        <EmptyState title={t(locale, "wallet_none_title")} body={t(locale, "wallet_none_body_data")} />
      ) : (
        <WalletFamilyList locale={locale} wallets={wallets} selectedId={selectedId} busy={busy !== ""} displayName={displayName} reveal={reveal} {...edits} />
      )}
      {reveal.pending && (
        <PinGate
          locale={locale}
          title={t(locale, "pin_export_title")}
          hint={t(locale, "pin_export_hint")}
          confirmLabel={t(locale, "pin_export_confirm")}
          cancelLabel={t(locale, "wallet_confirm_cancel")}
          action={reveal.passed}
          onCancel={reveal.cancel}
          onPinConfigured={onPinConfigured}
        />
      )}
    </section>
  );
}
