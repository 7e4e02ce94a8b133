// The stake and storage configuration of the mining page (section "mining-stake-config").
// For now only its stake button: register the miner with the stake of the settings.
import { Loader2 } from "lucide-react";
import { miningText } from "../../mining/texts";
import type { MiningViewProps } from "./miningViewTypes";

export function StakeConfigSection({ view }: { view: MiningViewProps }) {
  const busy = view.stakeBusy === "stake";
  return (
    <section className="surface wide-panel" id="mining-stake-config">
      <h2 className="section-title">{miningText(view.locale, "min_stake_card_title")}</h2>
      <button type="button" className="primary-button" disabled={!view.bridgePresent || busy || view.runtime.running} onClick={view.onStake}>
        {busy && <Loader2 size={14} className="spin" aria-hidden />}
        {miningText(view.locale, "min_stake_action")}
      </button>
    </section>
  );
}
