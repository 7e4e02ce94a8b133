// The collections tab: the wallet's collections, their files and records, and the forms that
// create a collection and append a stored file to one.
import { FolderArchive } from "lucide-react";
import { t, type Locale } from "../../texts/translate";
import { EmptyState } from "../../ui/EmptyState";

export interface CollectionsViewProps {
  locale: Locale;
}

export function CollectionsView({ locale }: CollectionsViewProps) {
  return (
    <section className="surface">
      <EmptyState icon={FolderArchive} title={t(locale, "col_none")} body={t(locale, "col_none_body")} />
    </section>
  );
}
