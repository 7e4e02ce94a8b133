// One row of the wallet list: a transparent select button over the row, the wallet or branch
// icon, the name (an input while it is renamed: Enter or leaving the field saves, Escape
// cancels), the selected wallet's tag, the address with its copy button, and the row menu.
import { Check, Copy, GitBranch, MoreHorizontal, Wallet } from "lucide-react";
import { useRef, useState } from "react";
import type { WalletRecord } from "../../../app/store/types";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { MenuSurface } from "../../../ui/MenuSurface";
import type { RowMenuItem } from "../walletFamilies";

export interface WalletRowProps {
  locale: Locale;
  wallet: WalletRecord;
  shownName: string;
  active: boolean;
  child: boolean;
  menu: readonly RowMenuItem[];
  menuOpen: boolean;
  // Whether a wallet action runs: a new sub-address waits for it to end.
  busy: boolean;
  editing: boolean;
  copied: boolean;
  onMenuOpen: (open: boolean) => void;
  onSelect: () => void;
  onCopyAddress: () => void;
  onMenuItem: (item: RowMenuItem) => void;
  onRename: (name: string) => void;
  onEditEnd: () => void;
}

const DANGER_ITEMS: ReadonlySet<RowMenuItem> = new Set(["wallet_delete", "wallet_delete_family_title"]);

function NameEditor({ locale, initial, onSave, onCancel }: { locale: Locale; initial: string; onSave: (name: string) => void; onCancel: () => void }) {
  const [draft, setDraft] = useState(initial);
  const done = useRef(false);
  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    if (save) onSave(draft);
    else onCancel();
  };
  return (
    <input
      className="inline-edit"
      aria-label={t(locale, "wallet_name_field")}
      value={draft}
      autoFocus
      onChange={(e) => setDraft(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(true);
        if (e.key === "Escape") finish(false);
      }}
      onBlur={() => finish(true)}
    />
  );
}

export function WalletRow(props: WalletRowProps) {
  const { locale, wallet, shownName, active, child, menu, menuOpen, editing, copied } = props;
  const Icon = child ? GitBranch : Wallet;
  return (
    <div className={`wallet-row${active ? " active" : ""}`}>
      <button type="button" className="wallet-row-select" aria-label={`${shownName} ${wallet.address}`} aria-pressed={active} onClick={props.onSelect} />
      <span className={`wallet-avatar${child ? " child" : ""}`} aria-hidden>
        <Icon size={16} />
      </span>
      <span className="record-main">
        <span className="wallet-name-line">
          {editing ? (
            <NameEditor
              locale={locale}
              initial={wallet.name}
              onSave={(name) => {
                props.onRename(name);
                props.onEditEnd();
              }}
              onCancel={props.onEditEnd}
            />
          ) : (
            <span className="wallet-name-text">{shownName}</span>
          )}
          {active && <span className="wallet-default-tag">{t(locale, "wallet_default_tag")}</span>}
        </span>
        <span className="wallet-address-line">
          <code className="wallet-address-text">{wallet.address}</code>
          <button type="button" className="addr-copy" aria-label={t(locale, "wallet_copy_address")} title={t(locale, "wallet_copy_address")} onClick={props.onCopyAddress}>
            {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
          </button>
        </span>
      </span>
      <div className="row-menu">
        <MenuSurface
          id={`wallet-menu-${wallet.id}`}
          label={t(locale, "wallet_more")}
          open={menuOpen}
          onOpenChange={props.onMenuOpen}
          className="row-menu-panel"
          trigger={(trigger) => (
            <button type="button" className="icon-button row-menu-trigger" aria-label={t(locale, "wallet_more")} title={t(locale, "wallet_more")} {...trigger}>
              <MoreHorizontal size={16} aria-hidden />
            </button>
          )}
        >
          {menu.map((item) => (
            <button type="button" key={item} className={DANGER_ITEMS.has(item) ? "danger" : undefined} disabled={props.busy && item === "wallet_sub_address"} onClick={() => props.onMenuItem(item)}>
              {t(locale, item)}
            </button>
          ))}
        </MenuSurface>
      </div>
    </div>
  );
}
