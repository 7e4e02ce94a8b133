// The gateway the program was started with (zelk_desktop --gateway URL). The store runs on it
// from the first read, and it is checked once, as Settings -> Network checks a gateway before
// it saves one (its /status must name this network's chain). Accepted, it is saved as the
// network's gateway and the notice says which one is used; refused, the store goes back to the
// saved gateway and the notice says why.
import { useEffect } from "react";
import { describeError } from "../../../format/errors";
import { type GatewayProbes, testMainGateway } from "../../../pages/settings/settingsModel";
import { phrase, verbatim, type Phrase } from "../../../texts/phrase";
import { t } from "../../../texts/translate";
import { useApp } from "../../store/context";
import { selectLocale } from "../../store/selectors";
import { useGatewaySettings } from "./useGatewaySettings";

export interface StartGatewayOutcome {
  ok: boolean;
  notice: Phrase;
}

// The check of a start's gateway; `save` stores it once it passed.
export async function checkStartGateway(url: string, network: string, probes: GatewayProbes, save: (url: string) => void): Promise<StartGatewayOutcome> {
  const result = await testMainGateway(url, network, probes, save);
  if (result.ok) return { ok: true, notice: phrase("settings_start_gateway_used", { url }) };
  const reason = result.key ? phrase(result.key, result.values ?? {}) : result.text ? verbatim(result.text) : phrase("settings_conn_failed");
  return { ok: false, notice: phrase("settings_start_gateway_refused", { url, reason }) };
}

export function useStartGateway(): void {
  const { store, actions } = useApp();
  const settings = useGatewaySettings();
  useEffect(() => {
    const pending = store.getState().startGateway;
    if (pending === null) return;
    // Checked once, whatever renders follow.
    actions.patch({ startGateway: null });
    const locale = selectLocale(store.getState());
    const probes: GatewayProbes = {
      probeChainId: settings.probeChainId,
      testChainUrl: settings.testChainUrl,
      describe: (err) => describeError(err, locale, t(locale, "settings_conn_failed")),
    };
    void checkStartGateway(pending.url, store.getState().desktop.network, probes, settings.onChainUrl).then((outcome) => {
      // A gateway the person chose meanwhile in the settings stays.
      if (!outcome.ok && store.getState().desktop.chainUrl === pending.url) actions.mergeDesktop({ chainUrl: pending.savedChainUrl });
      actions.setNotice(outcome.notice);
    });
  }, [store, actions, settings]);
}
