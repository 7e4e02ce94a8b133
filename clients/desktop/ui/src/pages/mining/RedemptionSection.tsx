// The redemption of the miner's stake and the stake records tab (section "mining-records").
import { miningText } from "../../mining/texts";
import type { MiningViewProps } from "./miningViewTypes";

export function RedemptionSection({ view, showRecords }: { view: MiningViewProps; showRecords: boolean }) {
  if (!showRecords) return null;
  return (
    <section className="surface wide-panel" id="mining-records">
      <h2 className="section-title">{miningText(view.locale, "min_config_tab_records")}</h2>
    </section>
  );
}
