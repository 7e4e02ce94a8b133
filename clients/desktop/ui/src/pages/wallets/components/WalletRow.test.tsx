// While a wallet action runs (a wallet being created, a sub-address derived), the row menu's new
// sub-address is disabled instead of taking a click the flow would drop.
import type { WalletRecord } from "../../../app/store/types";
import { render } from "../../../../test/render";
import { t } from "../../../texts/translate";
import { WalletRow } from "./WalletRow";

const ADDRESS = "0x" + "ab".repeat(20);

describe("a running wallet action", () => {
  it.each([true, false])("with busy %s offers a new sub-address only when idle", async (busy) => {
    const wallet = { id: "w1", name: "Family", address: ADDRESS, privateKey: "safe:x", mnemonic: "safe:y", createdAt: 1 } as unknown as WalletRecord;
    const view = await render(
      <WalletRow
        locale="en"
        wallet={wallet}
        shownName="Family"
        active
        child={false}
        menu={["wallet_rename", "wallet_sub_address"]}
        menuOpen
        busy={busy}
        editing={false}
        copied={false}
        onMenuOpen={() => {}}
        onSelect={() => {}}
        onCopyAddress={() => {}}
        onMenuItem={() => {}}
        onRename={() => {}}
        onEditEnd={() => {}}
      />,
    );
    const item = (name: string) => [...document.querySelectorAll<HTMLButtonElement>(".row-menu-panel button")].find((b) => b.textContent === t("en", name))!;
    expect(item("wallet_sub_address").disabled).toBe(busy);
    expect(item("wallet_rename").disabled).toBe(false);
    await view.unmount();
  });
});
