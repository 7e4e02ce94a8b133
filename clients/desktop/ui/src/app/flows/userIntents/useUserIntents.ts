// The selected wallet's intents on the chain: the unfinished ones (to resume or terminate), the
// finished files known only from the chain, and each intent's fee. Read on a change of client,
// address, the refresh counter or the name resolver (whose names the lists show); a change of
// address empties the lists first, and answers for an earlier wallet or client are dropped.
import { useEffect } from "react";
import { newestIntentsFirst } from "../../../format/wire";
import { intentFeeWei, readChainAssets, readUnfinishedIntents } from "../../../uploads/queue/intentReaders";
import { useEntityRequestGuard } from "../../../ui/requestGuard";
import { useApp, useAppSelector } from "../../store/context";
import { selectedAddress } from "../../store/selectors";
import { resolveNames } from "../names/resolveNames";

export interface IntentLists {
  unfinishedIntents: ReturnType<typeof readUnfinishedIntents>;
  chainAssets: ReturnType<typeof readChainAssets>;
  intentFees: Record<string, string>;
}

// A record's owner as the readers compare it: the gateway may write `user` in the chain's bech32
// form and give the account address beside it as `user_evm`.
function withAccountUser(record: unknown): unknown {
  const r = record as Record<string, unknown> | null;
  if (r === null || typeof r !== "object" || typeof r.user_evm !== "string" || r.user_evm === "") return record;
  return { ...r, user: r.user_evm };
}

export function intentListsOf(answer: unknown, owner: string): IntentLists {
  const list = (answer as { intents?: unknown } | null)?.intents;
  const intents = Array.isArray(list) ? newestIntentsFirst(list.map(withAccountUser) as { created_at_unix?: number }[]) : [];
  const intentFees: Record<string, string> = {};
  for (const intent of intents as Record<string, unknown>[]) {
    const id = typeof intent?.intent_id === "string" ? intent.intent_id.trim().toLowerCase() : "";
    const fee = id ? intentFeeWei(intent) : "";
    if (id && fee) intentFees[id] = fee;
  }
  return { unfinishedIntents: readUnfinishedIntents(intents), chainAssets: readChainAssets(intents, owner), intentFees };
}

export function useUserIntents(): void {
  const { store, actions } = useApp();
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const refresh = useAppSelector((s) => s.intentRefresh);
  const resolver = useAppSelector((s) => s.nameResolver);
  const guard = useEntityRequestGuard(`${api.getBaseUrl()}|${address}`);

  useEffect(() => {
    actions.patch({ chainAssets: [], unfinishedIntents: [], intentFees: {} });
  }, [address, actions]);

  useEffect(() => {
    if (!address) {
      guard.invalidate();
      actions.patch({ chainAssets: [], unfinishedIntents: [], intentFees: {}, intentsLoading: false });
      return undefined;
    }
    actions.patch({ intentsLoading: true });
    const read = async () => {
      const lists = intentListsOf(await api.listUserIntents(address), address);
      const assets = store.getState().desktop.assets;
      const [unfinishedIntents, chainAssets] = await Promise.all([resolveNames(lists.unfinishedIntents, resolver, assets), resolveNames(lists.chainAssets, resolver, assets)]);
      return { ...lists, unfinishedIntents, chainAssets };
    };
    void guard.run("user-intents", read, {
      onSuccess: (lists) => actions.patch(lists),
      onError: () => actions.patch({ chainAssets: [], unfinishedIntents: [], intentFees: {} }),
      onSettled: () => actions.patch({ intentsLoading: false }),
    });
    return () => guard.invalidate();
  }, [api, address, refresh, resolver, guard, store, actions]);
}
