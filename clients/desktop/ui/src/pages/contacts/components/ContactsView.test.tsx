import { act } from "react";
import { byRole, typeInto } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import type { ContactRecord } from "../../../state/types";
import { ContactsView } from "./ContactsView";

const ANN = "0x52908400098527886E0F7030069857D2E4169EE7";
const BOB = "0x8617E340B3D01FA5F11F306F4090FD50E238070D";

async function book(contacts: ContactRecord[], resolveName: (label: string) => Promise<string | undefined> = async () => undefined) {
  const calls: unknown[][] = [];
  const view = await render(
    <ContactsView
      locale="en"
      contacts={contacts}
      resolveName={resolveName}
      onAddContact={(c) => calls.push(["add", c.address, c.name])}
      onRenameContact={(a, n) => calls.push(["rename", a, n])}
      onRemoveContact={(a) => calls.push(["remove", a])}
    />,
  );
  const input = (label: string, i = 0) => view.host.querySelectorAll<HTMLInputElement>(`input[aria-label="${label}"]`)[i]!;
  const blur = (el: HTMLElement) => act(async () => void el.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
  return { ...view, calls, input, blur };
}

describe("the address book", () => {
  it("shows the empty line without contacts", async () => {
    const b = await book([]);
    expect(b.host.querySelector(".muted")?.textContent).toBe("No contacts yet · Payees are saved automatically after a transfer");
    await b.unmount();
  });

  it("saves a changed name on leaving it; an empty or unchanged one keeps the stored name", async () => {
    const b = await book([{ address: ANN, name: "Ann", added_at: 1 }]);
    const name = b.input("Name", 0);
    await typeInto(name, "   ");
    await b.blur(name);
    expect(name.value).toBe("Ann");
    await typeInto(name, " Ann ");
    await b.blur(name);
    await typeInto(name, " Anne ");
    await b.blur(name);
    await act(async () => byRole(b.host, "button", "Remove Ann").click());
    expect(b.calls).toEqual([
      ["rename", ANN, "Anne"],
      ["remove", ANN],
    ]);
    await b.unmount();
  });

  it("adds a contact by a name of the name service, and says a name nobody holds", async () => {
    let answer: (v: string | undefined) => void = () => {};
    const b = await book([], (label) => new Promise((done) => (answer = (v) => done(label === "bob" ? v : undefined))));
    await typeInto(b.input("Name"), "Bob");
    await typeInto(b.input("Address"), "bob.zelk");
    await act(async () => byRole(b.host, "button", "Add contact").click());
    expect(byRole(b.host, "button", "Resolving name…").hasAttribute("disabled")).toBe(true);
    await act(async () => answer(BOB.toLowerCase()));
    expect(b.calls).toEqual([["add", BOB, "Bob"]]);
    expect(byRole(b.host, "status").textContent).toBe("Contact saved");
    expect(b.input("Name").value).toBe("");
    await typeInto(b.input("Name"), "Carol");
    await typeInto(b.input("Address"), "carol.zelk");
    await act(async () => byRole(b.host, "button", "Add contact").click());
    await act(async () => answer(BOB));
    expect(byRole(b.host, "alert").textContent).toBe("The recipient address or name is invalid. Check it and try again.");
    expect(b.calls).toHaveLength(1);
    await b.unmount();
  });
});
