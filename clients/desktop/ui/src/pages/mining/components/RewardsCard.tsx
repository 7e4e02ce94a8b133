// The mining page's rewards card.
import { miningText } from "../../../mining/texts";
import type { MiningViewProps } from "../miningViewTypes";

export function RewardsCard({ view }: { view: MiningViewProps }) {
  return (
    <section className="surface">
      <h2 className="section-title">{miningText(view.locale, "min_rewards_title")}</h2>
    </section>
  );
}
