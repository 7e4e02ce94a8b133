// The network choice of the settings page: the test network, and the main network, which cannot
// be chosen while it is not live (its gateway address is named for when it is).
import { Loader2 } from "lucide-react";
import { useState } from "react";
import type { NetworkName } from "../../../app/flows/network/networkSwitch";
import { MAINNET_RPC } from "../../../chain/networkUrls";
import { t, tf } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";

export interface NetworkChoiceProps {
  locale: Locale;
  network: NetworkName;
  onSwitchNetwork: (network: NetworkName) => Promise<unknown>;
}

export function NetworkChoice({ locale, network, onSwitchNetwork }: NetworkChoiceProps) {
  const [switching, setSwitching] = useState(false);
  const choose = (next: NetworkName) => {
    if (switching) return;
    setSwitching(true);
    void onSwitchNetwork(next).finally(() => setSwitching(false));
  };
  return (
    <div className="network-choice">
      <h3>{t(locale, "settings_network")}</h3>
      <div className="segmented" role="group" aria-label={t(locale, "settings_network")}>
        <button type="button" className={network === "testnet" ? "active" : undefined} aria-pressed={network === "testnet"} disabled={switching} onClick={() => choose("testnet")}>
          {switching && <Loader2 size={14} className="spin" aria-hidden />}
          {t(locale, "net_testnet")}
        </button>
        <button type="button" className={network === "mainnet" ? "active" : undefined} aria-pressed={network === "mainnet"} disabled title={MAINNET_RPC}>
          {t(locale, "net_mainnet")} · {t(locale, "net_coming_soon")}
        </button>
      </div>
      <p className="muted small">{tf(locale, "net_mainnet_note2", { url: MAINNET_RPC })}</p>
    </div>
  );
}
