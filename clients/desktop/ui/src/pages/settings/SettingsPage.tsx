// The settings page: the general, network, security, logs and about tabs.
import { useAppSelector, useActions } from "../../app/store/context";
import { selectLocale } from "../../app/store/selectors";
import { useAppFacts } from "../../app/flows/settings/useAppFacts";
import { useUpdateActions } from "../../app/flows/update/useUpdateActions";
import { useGatewaySettings } from "../../app/flows/settings/useGatewaySettings";
import { useSecuritySettings } from "../../app/flows/security/useSecuritySettings";
import { describeError } from "../../format/errors";
import { t } from "../../texts/translate";
import { AboutPanel } from "./components/AboutPanel";
import { GeneralPanel } from "./components/GeneralPanel";
import { MiningLogsPanel } from "./components/MiningLogsPanel";
import { NetworkPanel } from "./components/NetworkPanel";
import { SecurityPanel } from "./components/SecurityPanel";

export function SettingsPage() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const route = useAppSelector((s) => s.route);
  const logs = useAppSelector((s) => s.miningLogs);
  const desktop = useAppSelector((s) => s.desktop);
  const extraGateways = useAppSelector((s) => s.extraGateways);
  const appVersion = useAppSelector((s) => s.appVersion);
  const security = useSecuritySettings();
  const gateways = useGatewaySettings();
  const facts = useAppFacts();
  const update = useUpdateActions();
  if (route.tab === "logs") return <MiningLogsPanel locale={locale} logs={logs} />;
  if (route.tab === "security") return <SecurityPanel locale={locale} settings={security} />;
  if (route.tab === "network") {
    return (
      <NetworkPanel
        locale={locale}
        chainUrl={desktop.chainUrl}
        network={desktop.network}
        extraGateways={extraGateways}
        settings={gateways}
        describeError={(err) => describeError(err, locale, t(locale, "settings_conn_failed"))}
      />
    );
  }
  if (route.tab === "about") {
    return (
      <AboutPanel
        locale={locale}
        appVersion={appVersion}
        platform={facts.platform}
        canCheck={update.canCheck}
        checkForUpdate={update.check}
        installing={update.installing}
        installError={update.installError}
        installUpdate={update.install}
        onUpdateInfo={(u) => actions.patch({ updateOffer: u })}
      />
    );
  }
  return <GeneralPanel locale={locale} language={desktop.language} appearance={desktop.appearance} onLanguage={gateways.onLanguage} onAppearance={gateways.onAppearance} />;
}
