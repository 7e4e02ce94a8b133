// The gateway test's result line as a person reads it: the saved gateway's chain and height, in
// the language chosen even after the test.
import { act } from "react";
import { byRole } from "../../../../test/app/queries";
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
