// The address book's rules: the newest entry first and one entry per address, and what a new
// contact's name and address text must be.
import { normalizeOnsName } from "../../chain/evm/evm";
import type { ContactRecord } from "../../app/store/types";
import { ADDRESS_CHECKSUM_ERROR, addressInText, readAddressText } from "../../format/address";
import type { CheckResult } from "../../lib/checkResult";

export function upsertContact(list: readonly ContactRecord[], contact: ContactRecord): ContactRecord[] {
  const key = contact.address.toLowerCase();
  return [contact, ...list.filter((c) => c.address.toLowerCase() !== key)];
}

export function renameContact(list: readonly ContactRecord[], address: string, name: string): ContactRecord[] {
  return list.map((c) => (c.address === address ? { ...c, name } : c));
}

export function removeContact(list: readonly ContactRecord[], address: string): ContactRecord[] {
  return list.filter((c) => c.address !== address);
}

// The name a contact's inline input saves on leaving it: a trimmed, non-empty name other than
// the stored one; undefined keeps the stored one.
export function renamedTo(stored: string, typed: string): string | undefined {
  const name = typed.trim();
  return name === "" || name === stored ? undefined : name;
}

// A new contact from the form: a name, and an address in the text (refused when its checksum
// does not hold) or a valid name resolved through the name service.
export async function contactFromForm(nameText: string, addressText: string, resolve: (label: string) => Promise<string | undefined>, nowSeconds: number): Promise<CheckResult<ContactRecord>> {
  const name = nameText.trim();
  if (name === "") return { ok: false, error: "contact_err_name" };
  const text = addressText.trim();
  const found = readAddressText(text);
  if (found.kind === "miswritten") return { ok: false, error: ADDRESS_CHECKSUM_ERROR };
  if (found.kind === "address") return { ok: true, value: { address: found.address, name, added_at: nowSeconds } };
  const label = normalizeOnsName(text);
  if (label === undefined) return { ok: false, error: "contact_err_address" };
  const resolved = await resolve(label);
  if (!resolved) return { ok: false, error: "wallet_err_recipient_name" };
  return { ok: true, value: { address: addressInText(resolved) ?? resolved, name, added_at: nowSeconds } };
}

// The name a transfer gives its payee: the address book's name, else "Payee" and the first six
// characters of the address.
export function payeeName(contacts: readonly ContactRecord[], address: string, payeeWord: string): string {
  const known = contacts.find((c) => c.address.toLowerCase() === address.toLowerCase());
  return known?.name || `${payeeWord} ${address.slice(0, 6)}`;
}
