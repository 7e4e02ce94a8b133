// The stake and storage configuration of the mining page (section "mining-stake-config").
import { miningText } from "../../mining/texts";
import type { MiningViewProps } from "./miningViewTypes";

export function StakeConfigSection({ view }: { view: MiningViewProps }) {
  return (
    <section className="surface wide-panel" id="mining-stake-config">
      <h2 className="section-title">{miningText(view.locale, "min_stake_card_title")}</h2>
    </section>
  );
}
