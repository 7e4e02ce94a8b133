import { byRole } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import { WalletAssets, type WalletAssetsProps } from "./WalletAssets";

const A = "0x1111111111111111111111111111111111111111";

function props(busy: string, claims: number[]): WalletAssetsProps {
  return {
    locale: "en",
    walletName: "Main",
    account: { address: A, balance: "0", nonce: 0 } as WalletAssetsProps["account"],
    txCount: 0,
    loading: false,
    loadError: "",
    busy,
    onRefresh: () => {},
    onFaucet: () => claims.push(1),
    onSend: () => {},
    address: A,
    tokens: [],
    partial: false,
    addressCopied: false,
    onCopyAddress: () => {},
    onManageTokens: () => {},
  };
}

describe("the wallet's assets column", () => {
  // A claim pressed while another operation runs would be dropped by the flow: the button says so
  // by being held until the operation ends.
  it.each([
    ["", false],
    ["faucet", true],
    ["wallet-create", true],
    ["download", true],
  ])("holds the faucet button while %j runs: %s", async (busy, held) => {
    const claims: number[] = [];
    const view = await render(<WalletAssets {...props(busy, claims)} />);
    const button = byRole(view.host, "button", /Claim test coins/) as HTMLButtonElement;
    expect(button.disabled).toBe(held);
    button.click();
    expect(claims.length).toBe(held ? 0 : 1);
    await view.unmount();
  });
});
