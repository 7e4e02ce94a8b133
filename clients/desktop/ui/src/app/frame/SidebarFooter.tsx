// The sidebar's foot: the update offer's card while one is offered, then the node dot, the
// network's name, the application's version and the chain URL without its scheme.
import { t } from "../../texts/translate";
import { useActions, useApp, useAppSelector } from "../store/context";
import { selectLocale } from "../store/selectors";
import { networkLabelKey } from "./PageHead";

export function SidebarFooter() {
  const { services } = useApp();
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const online = useAppSelector((s) => s.chainStatus !== null);
  const network = useAppSelector((s) => s.desktop.network);
  const version = useAppSelector((s) => s.appVersion);
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);
  const offer = useAppSelector((s) => s.updateOffer);
  const install = services.installUpdate;
  return (
    <>
      {offer && (
        <div className="sidebar-update">
          <div className="sidebar-update-head">
            <span>{t(locale, "update_available_label")}</span>
            <button type="button" className="link-button" onClick={() => actions.patch({ updateOffer: null })}>
              {t(locale, "update_dismiss")}
            </button>
          </div>
          <div className="sidebar-update-version">v{offer.version}</div>
          {install && (
            <button type="button" className="primary-button" onClick={() => void install(offer).then((done) => done && actions.patch({ updateOffer: null }))}>
              {t(locale, "update_download")}
            </button>
          )}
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
