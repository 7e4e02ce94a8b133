// The frame's alert while the chain node does not answer: which address was asked, what the pages
// show meanwhile, why when the failure says more than that nothing answered, and the ways on (read
// again now, or choose another node on Settings → Network). It goes once a read succeeds.
import { RefreshCw, Settings, WifiOff } from "lucide-react";
import { say } from "../../texts/phrase";
import { t, tf } from "../../texts/translate";
import { useActions, useAppSelector } from "../store/context";
import { selectLocale } from "../store/selectors";

export function NodeUnreachable() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const reason = useAppSelector((s) => s.chainUnreachable);
  const url = useAppSelector((s) => s.desktop.chainUrl);
  if (reason === null) return null;
  const title = t(locale, "node_unreachable_title");
  // A failure to reach the node is what the title says already; any other failure is the node's.
  const own = "key" in reason && reason.key === "err_offline" ? "" : say(locale, reason);
  return (
    <div className="notice node-unreachable" role="alert" aria-label={title}>
      <span className="notice-icon" aria-hidden>
        <WifiOff size={15} />
      </span>
      <span className="notice-text">
        <strong>{title}</strong> {tf(locale, "node_unreachable_body", { url })}
        {own !== "" && <> {tf(locale, "node_unreachable_reason", { reason: own })}</>}
      </span>
      <span className="notice-actions">
        <button type="button" className="secondary-button" onClick={() => actions.refreshChainStatus()}>
          <RefreshCw size={14} aria-hidden />
          {t(locale, "node_unreachable_retry")}
        </button>
        <button type="button" className="secondary-button" onClick={() => actions.navigate("settings", "network")}>
          <Settings size={14} aria-hidden />
          {t(locale, "node_unreachable_settings")}
        </button>
      </span>
    </div>
  );
}
