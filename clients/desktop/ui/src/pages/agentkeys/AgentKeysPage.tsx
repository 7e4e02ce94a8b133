// The agent keys page as the frame shows it: the selected wallet, its gateway client and the
// agent keys kept on this device, from the store; a new local record joins the state document,
// which the store saves sealed. Reached at its new-key tab (the data page's "Create Agent Key"),
// it opens with the new-key form.
import { evmRpcUrl } from "../../chain/evm/evm";
import { useActions, useApp, useAppSelector } from "../../app/store/context";
import { AGENT_KEYS_NEW_TAB, selectLocale, selectedWallet } from "../../app/store/selectors";
import type { AgentSecretRecord } from "../../app/store/types";
import { AgentKeysScreen } from "./AgentKeysScreen";

export function AgentKeysPage() {
  const { store, services } = useApp();
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const api = useAppSelector((s) => s.chainApi);
  const chosen = useAppSelector(selectedWallet);
  const secrets = useAppSelector((s) => s.desktop.agentSecrets);
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);
  const startNew = useAppSelector((s) => s.route.page === "agentkeys" && s.route.tab === AGENT_KEYS_NEW_TAB);
  const wallet = chosen ? { address: chosen.address, name: chosen.name } : null;
  const store_ = (record: AgentSecretRecord) => actions.mergeDesktop({ agentSecrets: [...store.getState().desktop.agentSecrets, record] });
  return (
    <AgentKeysScreen
      api={api}
      services={services.agentKeys}
      locale={locale}
      wallet={wallet}
      secrets={secrets}
      onStoreAgent={store_}
      evmRpc={evmRpcUrl(chainUrl)}
      startNew={startNew}
      onStartedNew={() => actions.patch({ route: { page: "agentkeys", tab: "" } })}
    />
  );
}
