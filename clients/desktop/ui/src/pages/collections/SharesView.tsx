// The shares tab: sharing a private file by passcode or to an address, opening a share someone
// sent, and the list of the wallet's own shares with their revocation.
import { Share2 } from "lucide-react";
import { t, type Locale } from "../../texts/translate";
import { EmptyState } from "../../ui/EmptyState";

export interface SharesViewProps {
  locale: Locale;
}

export function SharesView({ locale }: SharesViewProps) {
  return (
    <section className="surface" id="collections-shares">
      <EmptyState icon={Share2} title={t(locale, "sh_mine")} body={t(locale, "sh_empty")} />
    </section>
  );
}
