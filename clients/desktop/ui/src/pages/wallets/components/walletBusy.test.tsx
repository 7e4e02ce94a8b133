// While a wallet action runs (a wallet being created, a sub-address derived), the buttons that
// would start another one are disabled instead of taking a click that does nothing.
import { emptyAccountInfo } from "../../../chain/answers";
import type { WalletRecord } from "../../../app/store/types";
import { byRole } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import { t } from "../../../texts/translate";
import { WalletAssets } from "./WalletAssets";
import { WalletRow } from "./WalletRow";

const ADDRESS = "0x" + "ab".repeat(20);

describe("a running wallet action", () => {
  it.each([
    { busy: "wallet-create", disabled: true },
    { busy: "faucet", disabled: true },
    { busy: "", disabled: false },
  ])("leaves the faucet button disabled $disabled while busy is '$busy'", async ({ busy, disabled }) => {
    const onFaucet = vi.fn();
    const view = await render(
      <WalletAssets
        locale="en"
        walletName="Savings"
        account={emptyAccountInfo(ADDRESS)}
        txCount={0}
        loading={false}
        loadError=""
        busy={busy}
        onRefresh={() => {}}
        onFaucet={onFaucet}
        onSend={() => {}}
        address={ADDRESS}
        tokens={[]}
        partial={false}
        addressCopied={false}
        onCopyAddress={() => {}}
        onManageTokens={() => {}}
      />,
    );
    const faucet = byRole(view.host, "button", new RegExp(t("en", "wallet_faucet_button").replace(/[()]/g, "\\$&"))) as HTMLButtonElement;
    expect(faucet.disabled).toBe(disabled);
    faucet.click();
    expect(onFaucet).toHaveBeenCalledTimes(disabled ? 0 : 1);
    await view.unmount();
  });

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
