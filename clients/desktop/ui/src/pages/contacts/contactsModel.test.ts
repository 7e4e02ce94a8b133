import { contactFromForm, payeeName, removeContact, renameContact, renamedTo, upsertContact } from "./contactsModel";

const A = "0x52908400098527886E0F7030069857D2E4169EE7";
const B = "0x8617E340B3D01FA5F11F306F4090FD50E238070D";

describe("the address book", () => {
  const book = [
    { address: A, name: "Ann", added_at: 1 },
    { address: B, name: "Bo", added_at: 2 },
  ];
  it("puts a contact of a known address first, in place of the old entry", () => {
    expect(upsertContact(book, { address: B.toLowerCase(), name: "Bob", added_at: 3 })).toEqual([
      { address: B.toLowerCase(), name: "Bob", added_at: 3 },
      { address: A, name: "Ann", added_at: 1 },
    ]);
  });

  it("renames and removes only the entry of exactly that address", () => {
    expect(renameContact(book, A, "Anne").map((c) => c.name)).toEqual(["Anne", "Bo"]);
    expect(renameContact(book, A.toLowerCase(), "Anne").map((c) => c.name)).toEqual(["Ann", "Bo"]);
    expect(removeContact(book, B).map((c) => c.name)).toEqual(["Ann"]);
  });

  it.each([
    ["an empty name keeps the old one", "Ann", "   ", undefined],
    ["the same name is not saved again", "Ann", " Ann ", undefined],
    ["a new name, trimmed", "Ann", " Anne ", "Anne"],
  ])("renaming: %s", (_name, stored, typed, want) => {
    expect(renamedTo(stored, typed)).toBe(want);
  });

  const resolve = async (label: string) => (label === "bob" ? B.toLowerCase() : undefined);
  it.each([
    ["a name and an address", "Ann", A.toLowerCase(), { ok: true, value: { address: A, name: "Ann", added_at: 9 } }],
    ["a name and a name of the name service", " Bob ", "bob.zelk", { ok: true, value: { address: B, name: "Bob", added_at: 9 } }],
    ["no name", "  ", A, { ok: false, error: "contact_err_name" }],
    ["an address that is no address or name", "Ann", "0x1234!", { ok: false, error: "contact_err_address" }],
    ["a name nobody holds", "Ann", "carol.zelk", { ok: false, error: "wallet_err_recipient_name" }],
    ["a mixed-case address with one character mistyped", "Ann", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAfd", { ok: false, error: "wallet_err_address_checksum" }],
    ["a mixed-case address with one letter's case turned", "Ann", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD", { ok: false, error: "wallet_err_address_checksum" }],
    ["an address in one case", "Ann", A.slice(0, -1) + "8", { ok: true, value: { address: "0x52908400098527886E0F7030069857D2e4169ee8", name: "Ann", added_at: 9 } }],
  ])("adding %s", async (_name, name, address, want) => {
    await expect(contactFromForm(name, address, resolve, 9)).resolves.toEqual(want);
  });

  it("names a payee from the book, else by the start of its address", () => {
    expect(payeeName(book, B.toLowerCase(), "Payee")).toBe("Bo");
    expect(payeeName(book, "0xabcdef0000000000000000000000000000000000", "Payee")).toBe("Payee 0xabcd");
  });
});
