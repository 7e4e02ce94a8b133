// The settings page as far as it is built: the security tab and the logs tab with the mining
// node's output; the other tabs come with the settings page's own work.
import { useAppSelector } from "../../app/store/context";
import { pageTitle, selectLocale } from "../../app/store/selectors";
import { EmptyState } from "../../ui/EmptyState";
import { useSecuritySettings } from "../../app/flows/security/useSecuritySettings";
import { useNetworkSwitch } from "../../app/flows/network/networkSwitch";
import { MiningLogsPanel } from "./components/MiningLogsPanel";
import { NetworkChoice } from "./components/NetworkChoice";
import { SecurityPanel } from "./components/SecurityPanel";

export function SettingsPage() {
  const locale = useAppSelector(selectLocale);
  const route = useAppSelector((s) => s.route);
  const logs = useAppSelector((s) => s.miningLogs);
  const security = useSecuritySettings();
  const network = useAppSelector((s) => s.desktop.network);
  const switchNetwork = useNetworkSwitch();
  if (route.tab === "logs") return <MiningLogsPanel locale={locale} logs={logs} />;
  if (route.tab === "network")
    return (
      <section className="surface settings-panel">
        <NetworkChoice locale={locale} network={network} onSwitchNetwork={switchNetwork} />
      </section>
    );
  if (route.tab === "security") return <SecurityPanel locale={locale} settings={security} />;
  return (
    <section className="surface">
      <EmptyState title={pageTitle(route, locale)} body="" />
    </section>
  );
}
