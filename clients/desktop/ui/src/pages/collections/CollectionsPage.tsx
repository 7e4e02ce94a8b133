// The collections page as the frame shows it: the wallet's collections, their files and records,
// and the forms that create one and append a stored file to it.
import { useAppSelector } from "../../app/store/context";
import { selectLocale } from "../../app/store/selectors";
import { CollectionsView } from "./CollectionsView";

export function CollectionsPage() {
  const locale = useAppSelector(selectLocale);
  return <CollectionsView locale={locale} />;
}
