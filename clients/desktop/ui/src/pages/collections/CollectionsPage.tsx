// The collections page as the frame shows it: the collections tab and the shares tab (shares
// made by this wallet and shares opened from others).
import { useAppSelector } from "../../app/store/context";
import { selectLocale } from "../../app/store/selectors";
import { CollectionsView } from "./CollectionsView";
import { SharesView } from "./SharesView";

export function CollectionsPage() {
  const locale = useAppSelector(selectLocale);
  const route = useAppSelector((s) => s.route);
  if (route.tab === "shares") return <SharesView locale={locale} />;
  return <CollectionsView locale={locale} />;
}
