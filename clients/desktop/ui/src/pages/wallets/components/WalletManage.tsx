// The wallet management column: the name and import fields with their buttons, then the
// wallets on this device, each a row that selects it, with its address and a copy button.
import { Copy, Loader2, Plus, Wallet } from "lucide-react";
import { useState } from "react";
import type { WalletRecord } from "../../../app/store/types";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { EmptyState } from "../../../ui/EmptyState";

export interface WalletManageProps {
  locale: Locale;
  wallets: readonly WalletRecord[];
  selectedId: string;
  busy: string;
  displayName: (wallet: WalletRecord) => string;
  onSelect: (id: string) => void;
  onCreate: (name: string) => void;
  onImport: (text: string, name: string) => Promise<boolean>;
  onCopy: (text: string) => void;
}

export function WalletManage({ locale, wallets, selectedId, busy, displayName, onSelect, onCreate, onImport, onCopy }: WalletManageProps) {
  const [name, setName] = useState("Main Wallet");
  const [importText, setImportText] = useState("");
  const creating = busy === "wallet-create";
  return (
    <section className="surface" aria-labelledby="wallet-manage-title">
      <h2 id="wallet-manage-title">{t(locale, "wallet_manage")}</h2>
      <div className="form-grid">
        <label className="field">
          <span className="field-label">{t(locale, "wallet_name_field")}</span>
          <input value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <button type="button" className="primary-button" disabled={busy !== ""} onClick={() => onCreate(name)}>
          {creating ? <Loader2 size={16} className="spin" aria-hidden /> : <Plus size={16} aria-hidden />}
          <span>{t(locale, creating ? "wallet_creating" : "wallet_create_button")}</span>
        </button>
        <label className="field">
          <span className="field-label">{t(locale, "wallet_import_field")}</span>
          <input type="password" autoComplete="off" placeholder={t(locale, "wallet_import_placeholder")} value={importText} onChange={(e) => setImportText(e.target.value)} />
        </label>
        <button
          type="button"
          className="secondary-button"
          disabled={importText.trim() === "" || busy !== ""}
          onClick={() => void onImport(importText, name).then((done) => done && setImportText(""))}
        >
          {t(locale, "wallet_import_button")}
        </button>
      </div>
      <h3>{t(locale, "wallet_local_title")}</h3>
      {wallets.length === 0 ? (
        <EmptyState title={t(locale, "wallet_none_title")} body={t(locale, "wallet_none_body_data")} />
      ) : (
        <ul className="wallet-list">
          {wallets.map((wallet) => {
            const shown = displayName(wallet);
            const active = wallet.id === selectedId;
            return (
              <li key={wallet.id} className={`wallet-row${active ? " active" : ""}`}>
                <button type="button" className="wallet-row-select" aria-label={`${shown} ${wallet.address}`} aria-pressed={active} onClick={() => onSelect(wallet.id)} />
                <span className="wallet-avatar" aria-hidden>
                  <Wallet size={16} />
                </span>
                <span className="record-main">
                  <span className="wallet-name-line">
                    <span>{shown}</span>
                    {active && <span className="wallet-default-tag">{t(locale, "wallet_default_tag")}</span>}
                  </span>
                  <span className="wallet-address-line">
                    <code className="wallet-address-text">{wallet.address}</code>
                    <button type="button" className="addr-copy" aria-label={t(locale, "wallet_copy_address")} title={t(locale, "wallet_copy_address")} onClick={() => onCopy(wallet.address)}>
                      <Copy size={14} aria-hidden />
                    </button>
                  </span>
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
