// The gateway test's result line as a person reads it: the saved gateway's chain and height, in
// the language chosen even after the test.
import { act } from "react";
import { byRole, typeInto } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import type { GatewaySettings } from "../../../app/flows/settings/useGatewaySettings";
import { t } from "../../../texts/translate";
import { NetworkPanel } from "./NetworkPanel";

describe("the network panel's gateway test", () => {
  it("says the chain and height of the saved gateway in the language shown", async () => {
    const onChainUrl = vi.fn();
    const settings = {
      probeChainId: async () => "zelk-testnet-v2",
      testChainUrl: async () => ({ chain_id: "zelk-testnet-v2", height: 95 }),
      onChainUrl,
      onExtraGateways: () => {},
      onSwitchNetwork: () => {},
    } as unknown as GatewaySettings;
    const panel = (locale: "en" | "zh") => <NetworkPanel locale={locale} chainUrl="http://127.0.0.1:1/" network="testnet" extraGateways={[]} settings={settings} describeError={() => ""} />;
    const view = await render(panel("en"));
    await act(async () => byRole(view.host, "button", t("en", "settings_save_test")).click());
    expect(onChainUrl).toHaveBeenCalledWith("http://127.0.0.1:1/");
    expect(byRole(view.host, "status").textContent).toBe(`${t("en", "settings_conn_ok")} · zelk-testnet-v2 · ${t("en", "settings_height")} 95`);
    await view.rerender(panel("zh"));
    expect(byRole(view.host, "status").textContent).toBe("已连接并保存 · zelk-testnet-v2 · 高度 95");
    await view.unmount();
  });
});

describe("the spare gateways", () => {
  const settings = { probeChainId: async () => "zelk-testnet-v2", onExtraGateways: vi.fn() } as unknown as GatewaySettings;
  const spares = (n: number) => Array.from({ length: n }, (_, i) => `https://spare${i}.example/`);
  it.each([
    [3, false],
    [4, true],
  ])("with %i listed, the add button is disabled: %s", async (count, disabled) => {
    const view = await render(<NetworkPanel locale="en" chainUrl="http://127.0.0.1:1/" network="testnet" extraGateways={spares(count)} settings={settings} describeError={() => ""} />);
    const add = byRole(view.host, "button", t("en", "settings_spare_add")) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    await typeInto(byRole(view.host, "textbox", t("en", "settings_spare_gateways")), "https://another.example");
    expect(add.disabled).toBe(disabled);
    await view.unmount();
  });
});
