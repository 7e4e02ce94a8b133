// The agent keys page as the root component shows it: the stored state's selected wallet, its
// gateway and locally kept agent keys; a new local record is added to the state and saved
// sealed.
import { useMemo, useState } from "react";
import { ChainApi } from "../../chain/chainApi";
import { evmRpcUrl } from "../../chain/evm/evm";
import { loadState } from "../../state/loadState";
import { saveState } from "../../state/saveState";
import type { AgentSecretRecord, DesktopState } from "../../state/types";
import { describeError } from "../../format/errors";
import type { Locale } from "../../texts/translate";
import { AgentKeysView } from "./AgentKeysView";

export function selectedWallet(state: Pick<DesktopState, "wallets" | "selectedWalletId">): { address: string; name: string } | null {
  const wallet = state.wallets.find((w) => w.id === state.selectedWalletId) ?? state.wallets[0];
  return wallet ? { address: wallet.address, name: wallet.name } : null;
}

export function AgentKeysPage({ locale }: { locale: Locale }) {
  const [state, setState] = useState<DesktopState>(() => loadState());
  const [saveError, setSaveError] = useState<string | null>(null);
  const api = useMemo(() => new ChainApi(state.chainUrl), [state.chainUrl]);
  const wallet = useMemo(() => selectedWallet(state), [state]);
  const store = (record: AgentSecretRecord) => {
    setState((current) => {
      const next = { ...current, agentSecrets: [...current.agentSecrets, record] };
      saveState(next).catch((err: unknown) => setSaveError(describeError(err, locale)));
      return next;
    });
  };
  return (
    <>
      {saveError && (
        <p className="field-hint error" role="alert">
          {saveError}
        </p>
      )}
      <AgentKeysView api={api} locale={locale} wallet={wallet} secrets={state.agentSecrets} onStoreAgent={store} evmRpc={evmRpcUrl(state.chainUrl)} />
    </>
  );
}
