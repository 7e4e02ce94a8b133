// The address book: one row per payee (its name editable in place, its address, a remove
// button), then the form that adds one by address or by name.
import "./contacts.css";
import { BookUser, Loader2, Plus, Trash2 } from "lucide-react";
import { useCallback, useState } from "react";
import type { ContactRecord } from "../../../app/store/types";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { useNoticeAutoDismiss } from "../../../ui/useNoticeAutoDismiss";
import { contactFromForm, renamedTo } from "../contactsModel";

export const CONTACT_NOTICE_MS = 4_000;

export interface ContactsViewProps {
  locale: Locale;
  contacts: readonly ContactRecord[];
  resolveName: (label: string) => Promise<string | undefined>;
  onAddContact: (contact: ContactRecord) => void;
  onRenameContact: (address: string, name: string) => void;
  onRemoveContact: (address: string) => void;
}

function ContactRow({ locale, contact, onRename, onRemove }: { locale: Locale; contact: ContactRecord; onRename: (name: string) => void; onRemove: () => void }) {
  const [name, setName] = useState(contact.name);
  return (
    <li className="asset-row contact-row">
      <span className="file-icon" aria-hidden>
        <BookUser size={16} />
      </span>
      <span className="asset-main">
        <input
          className="inline-edit"
          aria-label={t(locale, "contact_name")}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onBlur={() => {
            const next = renamedTo(contact.name, name);
            if (next !== undefined) onRename(next);
            setName(next ?? contact.name);
          }}
        />
        <code className="asset-meta">{contact.address}</code>
      </span>
      <button type="button" className="icon-button" aria-label={`${t(locale, "contact_remove")} ${contact.name}`} title={t(locale, "contact_remove")} onClick={onRemove}>
        <Trash2 size={15} aria-hidden />
      </button>
    </li>
  );
}

export function ContactsView({ locale, contacts, resolveName, onAddContact, onRenameContact, onRemoveContact }: ContactsViewProps) {
  const [name, setName] = useState("");
  const [address, setAddress] = useState("");
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [resolving, setResolving] = useState(false);
  useNoticeAutoDismiss(
    notice,
    useCallback(() => setNotice(""), []),
    CONTACT_NOTICE_MS,
  );

  const add = async () => {
    setError("");
    setNotice("");
    setResolving(true);
    const made = await contactFromForm(name, address, resolveName, Math.floor(Date.now() / 1000)).finally(() => setResolving(false));
    if (!made.ok) return setError(made.error);
    onAddContact(made.value);
    setName("");
    setAddress("");
    setNotice("contact_added");
  };

  return (
    <section className="surface contacts-page">
      {contacts.length === 0 ? (
        <p className="muted">
          {t(locale, "contacts_empty_title")} · {t(locale, "contacts_empty")}
        </p>
      ) : (
        <ul className="asset-list">
          {contacts.map((c) => (
            <ContactRow key={`${c.address}-${c.name}`} locale={locale} contact={c} onRename={(n) => onRenameContact(c.address, n)} onRemove={() => onRemoveContact(c.address)} />
          ))}
        </ul>
      )}
      <form
        className="inline-form contact-form"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <input value={name} aria-label={t(locale, "contact_name")} placeholder={t(locale, "contact_name")} onChange={(e) => setName(e.target.value)} autoComplete="off" />
        <input
          value={address}
          aria-label={t(locale, "contact_address")}
          placeholder={t(locale, "wallet_send_to_placeholder")}
          onChange={(e) => setAddress(e.target.value)}
          autoComplete="off"
          spellCheck={false}
        />
        <button type="submit" className="primary-button" disabled={resolving}>
          {resolving ? <Loader2 size={16} className="spin" aria-hidden /> : <Plus size={16} aria-hidden />}
          <span>{t(locale, resolving ? "wallet_resolving_name" : "contact_add")}</span>
        </button>
      </form>
      {error && (
        <p className="field-hint error" role="alert">
          {t(locale, error)}
        </p>
      )}
      {notice && (
        <p className="field-hint ok" role="status">
          {t(locale, notice)}
        </p>
      )}
    </section>
  );
}
