// The address book page over the state document's contacts.
import { useWalletLists } from "../../app/flows/addressBook/useWalletLists";
import { useTransfer } from "../../app/flows/wallets/useTransfer";
import { useAppSelector } from "../../app/store/context";
import { selectLocale } from "../../app/store/selectors";
import { ContactsView } from "./components/ContactsView";

const NONE: never[] = [];
export function ContactsPage() {
  const locale = useAppSelector(selectLocale);
  const contacts = useAppSelector((s) => s.desktop.contacts ?? NONE);
  const lists = useWalletLists();
  const transfers = useTransfer();
  return (
    <ContactsView
      locale={locale}
      contacts={contacts}
      resolveName={(label) => transfers.resolveName(label)}
      onAddContact={lists.addContact}
      onRenameContact={lists.renameContact}
      onRemoveContact={lists.removeContact}
    />
  );
}
