// The page head: the title and the page's actions, the node chip, the wallet switcher and the
// refresh button; the settings page has the bell to the notifications, the notifications page
// a back button and the clear button.
import { ArrowLeft, Bell, RefreshCw, Trash2, Upload, X } from "lucide-react";
import { t } from "../../texts/translate";
import { useActions, useAppSelector } from "../store/context";
import { NOTIFICATIONS_PAGE, pageTitle, selectLocale, unreadCount } from "../store/selectors";
import { WalletSwitcher } from "./WalletSwitcher";

export function networkLabelKey(network: string): string {
  return network === "mainnet" ? "net_mainnet" : "net_testnet";
}

export function PageHead() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const route = useAppSelector((s) => s.route);
  const online = useAppSelector((s) => s.chainStatus !== null);
  const network = useAppSelector((s) => s.desktop.network);
  const unread = useAppSelector(unreadCount);
  const hasNotifications = useAppSelector((s) => s.notifications.length > 0);
  const uploadOpen = useAppSelector((s) => s.uploadPanelOpen);
  const { page, tab } = route;
  return (
    <header className="page-head">
      <h1 className="page-title">{pageTitle(route, locale)}</h1>
      <div className="page-actions">
        {page === "wallets" && (tab === "send" || tab === "tokens") && (
          <button type="button" className="secondary-button" onClick={() => actions.navigate("wallets")}>
            <ArrowLeft size={15} aria-hidden />
            <span>{t(locale, "notifications_back")}</span>
          </button>
        )}
        {page === "dashboard" && (
          <button type="button" className="primary-button" onClick={() => actions.openUpload()}>
            <Upload size={15} aria-hidden />
            <span>{t(locale, "dash_upload")}</span>
          </button>
        )}
        {page === "data" && (
          <button type="button" className="primary-button" onClick={() => actions.setUploadPanelOpen(!uploadOpen)}>
            {uploadOpen ? <X size={15} aria-hidden /> : <Upload size={15} aria-hidden />}
            <span>{t(locale, uploadOpen ? "common_collapse" : "data_upload_button")}</span>
          </button>
        )}
        {page === NOTIFICATIONS_PAGE && (
          <>
            <button type="button" className="secondary-button" onClick={() => actions.navigate("settings")}>
              <ArrowLeft size={15} aria-hidden />
              <span>{t(locale, "notifications_back")}</span>
            </button>
            <button type="button" className="secondary-button" disabled={!hasNotifications} onClick={() => actions.setClearNotificationsOpen(true)}>
              <Trash2 size={15} aria-hidden />
              <span>{t(locale, "notifications_clear")}</span>
            </button>
          </>
        )}
        <span className="chip" title={t(locale, "chain_node")}>
          <span className={online ? "node-dot online" : "node-dot"} aria-hidden />
          <span>{t(locale, networkLabelKey(network))}</span>
        </span>
        <WalletSwitcher />
        <button type="button" className="icon-button" title={t(locale, "refresh_chain")} aria-label={t(locale, "refresh_chain")} onClick={() => actions.refreshChainStatus()}>
          <RefreshCw size={16} aria-hidden />
        </button>
        {page === "settings" && (
          <button
            type="button"
            className="icon-button bell"
            title={t(locale, "notifications_title")}
            aria-label={t(locale, "notifications_title")}
            onClick={() => actions.navigate(NOTIFICATIONS_PAGE)}
          >
            <Bell size={16} aria-hidden />
            {unread > 0 && <span className="nav-badge" aria-hidden />}
          </button>
        )}
      </div>
    </header>
  );
}
