// The agent keys page as the frame shows it: the selected wallet, its gateway client and the
// agent keys kept on this device, from the store; a new local record joins the state document,
// which the store saves sealed.
import { evmRpcUrl } from "../../chain/evm/evm";
import { useActions, useApp, useAppSelector } from "../../app/store/context";
import { selectLocale, selectedWallet } from "../../app/store/selectors";
import type { AgentSecretRecord } from "../../app/store/types";
import { AgentKeysScreen } from "./AgentKeysScreen";

export function AgentKeysPage() {
  const { store } = useApp();
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const api = useAppSelector((s) => s.chainApi);
  const chosen = useAppSelector(selectedWallet);
  const secrets = useAppSelector((s) => s.desktop.agentSecrets);
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);
  const wallet = chosen ? { address: chosen.address, name: chosen.name } : null;
  const store_ = (record: AgentSecretRecord) => actions.mergeDesktop({ agentSecrets: [...store.getState().desktop.agentSecrets, record] });
  return <AgentKeysScreen api={api} locale={locale} wallet={wallet} secrets={secrets} onStoreAgent={store_} evmRpc={evmRpcUrl(chainUrl)} />;
}
