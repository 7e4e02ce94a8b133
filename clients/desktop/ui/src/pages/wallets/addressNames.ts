// How the activity writes an address: in its checksum form, with the name the person gave it
// when it is one of their own wallets or a contact (their own wallets first).
import { checksumOrLower, shortAddress } from "../../format/address";

// Names by lower-case address.
export type AddressNames = ReadonlyMap<string, string>;

export function addressNames(wallets: readonly { address: string; name: string }[], contacts: readonly { address: string; name: string }[]): AddressNames {
  const names = new Map<string, string>();
  for (const entry of [...wallets, ...contacts]) {
    const key = entry.address.trim().toLowerCase();
    const name = entry.name.trim();
    if (key !== "" && name !== "" && !names.has(key)) names.set(key, name);
  }
  return names;
}

// A list row's short form: the name, else the shortened checksum form.
export function shortParty(names: AddressNames, address: string): string {
  return names.get(address.trim().toLowerCase()) ?? shortAddress(checksumOrLower(address.trim()));
}

// A detail line's form: the whole checksum form, and the name after it when there is one.
export function fullParty(names: AddressNames, address: string): { address: string; name: string } {
  return { address: checksumOrLower(address.trim()), name: names.get(address.trim().toLowerCase()) ?? "" };
}
