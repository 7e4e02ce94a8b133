// The wallet switcher of the page head: a pill with the selected wallet's short address that
// opens a menu of every wallet, and the way to the wallet page.
import { Check, Wallet } from "lucide-react";
import { useState } from "react";
import { shortAddress } from "../../format/address";
import { walletDisplayName } from "../../state/wallets";
import { t } from "../../texts/translate";
import { MenuSurface } from "../../ui/MenuSurface";
import { useActions, useAppSelector } from "../store/context";
import { selectLocale, selectedWallet } from "../store/selectors";

export function WalletSwitcher() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const wallets = useAppSelector((s) => s.desktop.wallets);
  const chosen = useAppSelector(selectedWallet);
  const [open, setOpen] = useState(false);
  const title = chosen ? `${walletDisplayName(chosen, t(locale, "wallet_imported_title"))} · ${chosen.address}` : t(locale, "no_wallet");
  return (
    <div className="wallet-switch">
      <MenuSurface
        id="wallet-switch-menu"
        label={t(locale, "wallet_switch_title")}
        open={open}
        onOpenChange={setOpen}
        className="wallet-menu menu-surface"
        trigger={(props) => (
          <button type="button" className="wallet-pill" title={title} aria-label={`${t(locale, "wallet_switch_title")}: ${title}`} {...props}>
            <Wallet size={16} aria-hidden />
            <span className="mono">{chosen ? shortAddress(chosen.address) : t(locale, "no_wallet")}</span>
          </button>
        )}
      >
        {wallets.length === 0 ? (
          <p className="muted small">{t(locale, "no_wallet")}</p>
        ) : (
          wallets.map((w) => (
            <button
              type="button"
              role="menuitemradio"
              aria-checked={chosen?.id === w.id}
              key={w.id}
              className={chosen?.id === w.id ? "wallet-menu-row is-active" : "wallet-menu-row"}
              onClick={() => {
                actions.selectWallet(w.id);
                setOpen(false);
              }}
            >
              <span>{walletDisplayName(w, t(locale, "wallet_imported_title"))}</span>
              <span className="mono muted small">{shortAddress(w.address)}</span>
              {chosen?.id === w.id && <Check size={14} aria-hidden />}
            </button>
          ))
        )}
        <hr />
        <button
          type="button"
          className="wallet-menu-row"
          onClick={() => {
            setOpen(false);
            actions.navigate("wallets");
          }}
        >
          {t(locale, "wallet_manage")}
        </button>
      </MenuSurface>
    </div>
  );
}
