// What the settings page changes beyond the security tab: the gateway of the current network
// and its spare gateways, the network, the language and the appearance; and the two reads with
// which the page tests a gateway before it hands it over.
import { useMemo } from "react";
import { writeExtraGateways, readExtraGateways } from "../../../chain/extraGateways";
import { get } from "../../../chain/http/readJson";
import type { Appearance, LanguagePreference } from "../../../state/types";
import { useApp } from "../../store/context";
import { useNetworkSwitch } from "../network/networkSwitch";

export interface GatewaySettings {
  onChainUrl(url: string): void;
  onExtraGateways(list: string[]): void;
  onSwitchNetwork(network: "testnet" | "mainnet"): void;
  onLanguage(language: LanguagePreference): void;
  onAppearance(appearance: Appearance): void;
  probeChainId(url: string): Promise<unknown>;
  testChainUrl(url: string): Promise<unknown>;
}

export function useGatewaySettings(): GatewaySettings {
  const { store, actions, services } = useApp();
  const switchNetwork = useNetworkSwitch();
  return useMemo(
    () => ({
      onChainUrl(url) {
        const { network } = store.getState().desktop;
        actions.mergeDesktop(network === "mainnet" ? { chainUrl: url, mainnetUrl: url } : { chainUrl: url, testnetUrl: url });
      },
      onExtraGateways(list) {
        const { chainUrl } = store.getState().desktop;
        if (!services.storage) return actions.patch({ extraGateways: list });
        writeExtraGateways(services.storage, chainUrl, list);
        actions.patch({ extraGateways: readExtraGateways(services.storage, chainUrl) });
      },
      // Only once the network's gateway reports that network's chain id.
      onSwitchNetwork: (network) => void switchNetwork(network),
      onLanguage: (language) => actions.mergeDesktop({ language }),
      onAppearance: (appearance) => actions.mergeDesktop({ appearance }),
      probeChainId: async (url) => ((await get<Record<string, unknown>>(url, "/status")) ?? {}).chain_id,
      testChainUrl: async (url) => get(url, "/status"),
    }),
    [store, actions, services, switchNetwork],
  );
}
