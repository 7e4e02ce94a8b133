// The sidebar's foot: the update offer's card while one is offered, then the node dot, the
// network's name, the application's version and the chain URL without its scheme.
import { Loader2 } from "lucide-react";
import { t } from "../../texts/translate";
import { useUpdateActions } from "../flows/update/useUpdateActions";
import { useActions, useAppSelector } from "../store/context";
import { selectLocale } from "../store/selectors";
import { networkLabelKey } from "./PageHead";
import { UpdateFailureNote } from "./UpdateFailureNote";

export function SidebarFooter() {
  const actions = useActions();
  const update = useUpdateActions();
  const locale = useAppSelector(selectLocale);
  const online = useAppSelector((s) => s.chainStatus !== null);
  const network = useAppSelector((s) => s.desktop.network);
  const version = useAppSelector((s) => s.appVersion);
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);
  const offer = useAppSelector((s) => s.updateOffer);
  return (
    <>
      {offer && (
        <div className="sidebar-update" role="region" aria-label={t(locale, "update_available_label")}>
          <div className="sidebar-update-head">
            <span>{t(locale, "update_available_label")}</span>
            <button type="button" className="link-button" onClick={() => actions.patch({ updateOffer: null })}>
              {t(locale, "update_dismiss")}
            </button>
          </div>
          <div className="sidebar-update-version">v{offer.version}</div>
          <button type="button" className="primary-button" disabled={update.installing} onClick={() => void update.install(offer)}>
            {update.installing && <Loader2 size={16} className="spin" aria-hidden />}
            {t(locale, "update_download")}
          </button>
          {update.installError && <UpdateFailureNote locale={locale} failure={update.installError} className="sidebar-update-error" />}
        </div>
      )}
      <div className="sidebar-footer">
        <span className={online ? "node-dot online" : "node-dot"} aria-hidden />
        <div className="sidebar-footer-text">
          <span className="sidebar-footer-network">
            {t(locale, networkLabelKey(network))} · {t(locale, "chain_node")}
          </span>
          <span className="sidebar-footer-meta" title={chainUrl}>
            {version ? `v${version}` : "—"} · {chainUrl.replace(/^https?:\/\//, "")}
          </span>
        </div>
      </div>
    </>
  );
}
