// The wallets on this device by family: each family's head row, its revealed secrets, and its
// derived addresses under it (shown or hidden with the family's toggle; families start shown).
import { ChevronDown, ChevronRight } from "lucide-react";
import { useState } from "react";
import type { WalletRecord } from "../../../app/store/types";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { CopyAction, SecretCard } from "../../../ui/SecretCard";
import type { KeyReveal } from "../../../app/flows/wallets/useKeyReveal";
import { familySize, rowMenuItems, walletFamilies, type RowMenuItem } from "../walletFamilies";
import { WalletRow } from "./WalletRow";

export interface WalletEditCallbacks {
  onSelect: (id: string) => void;
  onCopyAddress: (id: string, address: string) => void;
  onDerive: (id: string) => void;
  onRename: (id: string, name: string) => void;
  onDelete: (id: string) => void;
  onDeleteFamily: (id: string) => void;
}

export interface WalletFamilyListProps extends WalletEditCallbacks {
  locale: Locale;
  wallets: readonly WalletRecord[];
  selectedId: string;
  busy: boolean;
  displayName: (wallet: WalletRecord) => string;
  reveal: KeyReveal;
}

function SecretPanel({ locale, wallet, reveal }: { locale: Locale; wallet: WalletRecord; reveal: KeyReveal }) {
  const shown = reveal.revealed[wallet.id];
  if (!shown) return null;
  const card = (kind: "mnemonic" | "pk", label: string, note: string) => {
    const text = shown[kind];
    if (text === undefined) return null;
    const key = `${wallet.id}:${kind}`;
    return (
      <SecretCard
        tone="danger"
        label={t(locale, label)}
        value={text}
        note={t(locale, note)}
        actions={<CopyAction copied={reveal.copiedKey === key} label={t(locale, "common_copy")} copiedLabel={t(locale, "common_copied")} onClick={() => void reveal.copySecret(key, text)} />}
      />
    );
  };
  return (
    <div className="secret-panel">
      {card("mnemonic", "wallet_mnemonic_label", "wallet_mnemonic_warn")}
      {card("pk", "wallet_pk_label", "wallet_pk_warn")}
    </div>
  );
}

export function WalletFamilyList(props: WalletFamilyListProps) {
  const { locale, wallets, selectedId, displayName, reveal } = props;
  const [menuFor, setMenuFor] = useState("");
  const [editing, setEditing] = useState("");
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());

  const choose = (wallet: WalletRecord, item: RowMenuItem) => {
    setMenuFor("");
    if (item === "wallet_rename") setEditing(wallet.id);
    else if (item === "wallet_sub_address") props.onDerive(wallet.id);
    else if (item === "wallet_export_mnemonic" || item === "wallet_hide_mnemonic") reveal.toggle(wallet.id, "mnemonic");
    else if (item === "wallet_export_keys" || item === "wallet_hide_keys") reveal.toggle(wallet.id, "pk");
    else if (item === "wallet_delete") props.onDelete(wallet.id);
    else props.onDeleteFamily(wallet.id);
  };

  const row = (wallet: WalletRecord, isHead: boolean) => {
    const shown = reveal.revealed[wallet.id];
    const menu = rowMenuItems({
      isHead,
      hasPhrase: typeof wallet.mnemonic === "string" && wallet.mnemonic !== "",
      familySize: familySize(wallets, wallet),
      phraseShown: shown?.mnemonic !== undefined,
      keyShown: shown?.pk !== undefined,
    });
    return (
      <>
        <WalletRow
          locale={locale}
          wallet={wallet}
          shownName={displayName(wallet)}
          active={wallet.id === selectedId}
          child={!isHead}
          menu={menu}
          menuOpen={menuFor === wallet.id}
          busy={props.busy}
          editing={editing === wallet.id}
          copied={reveal.copiedKey === `${wallet.id}:address`}
          onMenuOpen={(open) => setMenuFor(open ? wallet.id : "")}
          onSelect={() => props.onSelect(wallet.id)}
          onCopyAddress={() => props.onCopyAddress(wallet.id, wallet.address)}
          onMenuItem={(item) => choose(wallet, item)}
          onRename={(name) => props.onRename(wallet.id, name)}
          onEditEnd={() => setEditing("")}
        />
        <SecretPanel locale={locale} wallet={wallet} reveal={reveal} />
      </>
    );
  };

  return (
    <ul className="wallet-list">
      {walletFamilies(wallets).map(({ head, children }) => {
        const open = !collapsed.has(head.id);
        const Chevron = open ? ChevronDown : ChevronRight;
        return (
          <li key={head.id} className="wallet-family">
            {row(head, true)}
            {children.length > 0 && (
              <button
                type="button"
                className="link-button wallet-sub-toggle"
                aria-expanded={open}
                onClick={() =>
                  setCollapsed((c) => {
                    const next = new Set(c);
                    if (open) next.add(head.id);
                    else next.delete(head.id);
                    return next;
                  })
                }
              >
                <Chevron size={14} aria-hidden />
                <span>
                  {t(locale, open ? "wallet_sub_collapse" : "wallet_sub_expand")} ({children.length})
                </span>
              </button>
            )}
            {open && children.length > 0 && (
              <ul className="wallet-sublist">
                {children.map((c) => (
                  <li key={c.id}>{row(c, false)}</li>
                ))}
              </ul>
            )}
          </li>
        );
      })}
    </ul>
  );
}
