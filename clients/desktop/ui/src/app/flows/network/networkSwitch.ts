// Switching the network the desktop talks to. The main network is refused while it is not
// live. The test network's gateway is the saved one, else the built-in default, and it must
// answer its status with that network's chain id before anything changes: an unreachable
// gateway or one of another chain leaves the connection as it was.
import { ChainApi } from "../../../chain/chainApi";
import { expectedChainIdForNetwork, normalizeChainId } from "../../../chain/chainId";
import { TESTNET_RPC } from "../../../chain/networkUrls";
import type { DesktopState } from "../../../state/types";
import type { Locale } from "../../../texts/translations";
import { useApp } from "../../store/context";
import { selectLocale } from "../../store/selectors";
import { useCallback } from "react";
import { phrase, type Phrase } from "../../../texts/phrase";

export type NetworkName = DesktopState["network"];

export type SwitchOutcome = { ok: true; notice: Phrase; network: NetworkName; chainUrl: string } | { ok: false; notice: Phrase };

export async function planNetworkSwitch(network: NetworkName, saved: Pick<DesktopState, "testnetUrl">, readStatus: (url: string) => Promise<unknown>): Promise<SwitchOutcome> {
  if (network === "mainnet") return { ok: false, notice: phrase("net_mainnet_not_live") };
  const url = saved.testnetUrl.trim() || TESTNET_RPC;
  let status: unknown;
  try {
    status = await readStatus(url);
  } catch {
    return { ok: false, notice: phrase("net_unreachable", { url }) };
  }
  const fields = status !== null && typeof status === "object" ? (status as Record<string, unknown>) : {};
  const got = normalizeChainId(fields.chain_id ?? fields.chainId);
  const expected = expectedChainIdForNetwork(network);
  if (got !== expected) return { ok: false, notice: phrase("net_chain_mismatch", { expected, got: got || "—" }) };
  return { ok: true, notice: phrase("net_switched", { net: phrase("net_testnet") }), network, chainUrl: url };
}

const readGatewayStatus = (url: string) => new ChainApi(url).getStatus();

// The root's switch: on success the chain status and the miner record are forgotten, the
// network and its gateway saved and the status read again; either way the outcome is the notice.
export function useNetworkSwitch(readStatus: (url: string) => Promise<unknown> = readGatewayStatus): (network: NetworkName) => Promise<boolean> {
  const { store, actions } = useApp();
  return useCallback(
    async (network: NetworkName) => {
      const state = store.getState();
      const outcome = await planNetworkSwitch(network, state.desktop, readStatus);
      if (outcome.ok) {
        actions.patch({ chainStatus: null, chainUnreachable: null, minerRecord: null });
        actions.mergeDesktop({ network: outcome.network, chainUrl: outcome.chainUrl, testnetUrl: outcome.chainUrl });
        // Read at once from the network switched to, not at the next periodic read.
        actions.refreshChainStatus();
      }
      actions.setNotice(outcome.notice);
      return outcome.ok;
    },
    [store, actions, readStatus],
  );
}
