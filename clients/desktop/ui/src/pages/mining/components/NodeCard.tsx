// The mining page's node card (section "mining-status").
import { miningText } from "../../../mining/texts";
import type { MiningViewProps } from "../miningViewTypes";

export function NodeCard({ view }: { view: MiningViewProps }) {
  return (
    <section className="surface" id="mining-status">
      <h2 className="section-title">{miningText(view.locale, "min_node_title")}</h2>
    </section>
  );
}
