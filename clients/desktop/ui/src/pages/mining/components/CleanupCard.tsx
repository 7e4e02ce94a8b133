// The mining page's clean-up card (section "mining-cleanup").
import { miningText } from "../../../mining/texts";
import type { MiningViewProps } from "../miningViewTypes";

export function CleanupCard({ view }: { view: MiningViewProps }) {
  return (
    <section className="surface wide-panel" id="mining-cleanup">
      <h2 className="section-title">{miningText(view.locale, "min_cleanup_title")}</h2>
    </section>
  );
}
