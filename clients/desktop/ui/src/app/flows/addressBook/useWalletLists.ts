// The lists the transfer form offers, kept in the state document: custom and hidden tokens and
// the address book. Each change is one merge of the document.
import { useMemo } from "react";
import { removeContact, renameContact, upsertContact } from "../../../pages/contacts/contactsModel";
import type { ContactRecord, CustomTokenRecord, HiddenTokenRecord } from "../../../state/types";
import { useApp } from "../../store/context";

const seconds = () => Math.floor(Date.now() / 1000);
const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export interface WalletLists {
  addToken(token: CustomTokenRecord): void;
  hideToken(token: Omit<HiddenTokenRecord, "added_at">): void;
  restoreToken(address: string): void;
  addContact(contact: ContactRecord): void;
  renameContact(address: string, name: string): void;
  removeContact(address: string): void;
}

export function useWalletLists(): WalletLists {
  const { store, actions } = useApp();
  return useMemo(() => {
    const desktop = () => store.getState().desktop;
    return {
      addToken(token) {
        actions.mergeDesktop({ customTokens: [...(desktop().customTokens ?? []).filter((t) => !same(t.address, token.address)), token] });
      },
      hideToken(token) {
        const hidden = (desktop().hiddenTokens ?? []).filter((h) => !same(h.address, token.address));
        actions.mergeDesktop({ hiddenTokens: [...hidden, { ...token, added_at: seconds() }] });
      },
      restoreToken(address) {
        actions.mergeDesktop({ hiddenTokens: (desktop().hiddenTokens ?? []).filter((h) => !same(h.address, address)) });
      },
      addContact(contact) {
        actions.mergeDesktop({ contacts: upsertContact(desktop().contacts ?? [], contact) });
      },
      renameContact(address, name) {
        actions.mergeDesktop({ contacts: renameContact(desktop().contacts ?? [], address, name) });
      },
      removeContact(address) {
        actions.mergeDesktop({ contacts: removeContact(desktop().contacts ?? [], address) });
      },
    };
  }, [store, actions]);
}
