// The share cards as a person uses them: an address share to an address whose checksum does not
// hold is refused at the field, and the share button stays off until the address is right.
import { useState } from "react";
import { byRole, typeInto } from "../../test/app/queries";
import { render } from "../../test/render";
import { AddressShareCard } from "./ShareCards";

const REAL = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const TYPO = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAfd";

function Card({ shared }: { shared: string[] }) {
  const [recipient, setRecipient] = useState("");
  return <AddressShareCard locale="en" recipient={recipient} disabled={false} running={false} onRecipient={setRecipient} onShare={() => shared.push(recipient)} />;
}

describe("the address share card", () => {
  it("refuses an address whose checksum does not hold at its field", async () => {
    const shared: string[] = [];
    const view = await render(<Card shared={shared} />);
    const field = byRole(view.host, "textbox", "Recipient");
    await typeInto(field, TYPO);
    expect(byRole(view.host, "alert").textContent).toBe(
      "This address has a typing error: its checksum does not match, so it names an account nobody holds. Check it character by character, or paste it again from its source.",
    );
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect((byRole(view.host, "button", "Share to address") as HTMLButtonElement).disabled).toBe(true);
    for (const good of [REAL, REAL.toLowerCase(), "friend.zelk"]) {
      await typeInto(field, good);
      expect(view.host.querySelector("[role=alert]")).toBeNull();
      byRole(view.host, "button", "Share to address").click();
    }
    expect(shared).toEqual([REAL, REAL.toLowerCase(), "friend.zelk"]);
    await view.unmount();
  });
});
