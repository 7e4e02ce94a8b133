// The settings page as far as it is built: the logs tab shows the mining node's output; the
// other tabs come with the settings page's own work.
import { useAppSelector } from "../../app/store/context";
import { pageTitle, selectLocale } from "../../app/store/selectors";
import { EmptyState } from "../../ui/EmptyState";
import { MiningLogsPanel } from "./components/MiningLogsPanel";

export function SettingsPage() {
  const locale = useAppSelector(selectLocale);
  const route = useAppSelector((s) => s.route);
  const logs = useAppSelector((s) => s.miningLogs);
  if (route.tab === "logs") return <MiningLogsPanel locale={locale} logs={logs} />;
  return (
    <section className="surface">
      <EmptyState title={pageTitle(route, locale)} body="" />
    </section>
  );
}
