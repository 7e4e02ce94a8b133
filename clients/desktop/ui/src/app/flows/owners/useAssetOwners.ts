// Gives every stored file without owner its owner (see ownerMap.ts), in one state update, when a
// wallet is selected: on a change of client, address, chain assets or wallets. The intents of
// every wallet are listed once for the life of the interface, only when some owner-less file
// has an intent id. The upload queue's store (and the digest it names a kept copy by) is loaded
// only while some file lacks its owner: an idle page whose files all have theirs never brings it.
import { useEffect, useRef } from "react";
import { useApp, useAppSelector } from "../../store/context";
import { selectedAddress } from "../../store/selectors";
import { assetsWithOwners } from "./ownerMap";
import { createRequestGuard } from "../../../ui/requestGuard";

export function useAssetOwners(): void {
  const { store, actions, services } = useApp();
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const chainAssets = useAppSelector((s) => s.chainAssets);
  const wallets = useAppSelector((s) => s.desktop.wallets);
  const assets = useAppSelector((s) => s.desktop.assets);
  const walletIntents = useRef<Record<string, string[]> | null>(null);
  const needed = assets.some((a) => typeof a.owner !== "string" || a.owner.trim() === "");

  useEffect(() => {
    if (!address || !needed) return undefined;
    const guard = createRequestGuard();
    const mine = guard.generation();
    void (async () => {
      const storage = services.storage;
      const tasks = storage ? await import("../../../uploads/queue/store").then(({ localStorageUploadQueueStore }) => localStorageUploadQueueStore(storage).list()).catch(() => []) : [];
      const lacking = store.getState().desktop.assets.filter((a) => typeof a.owner !== "string" || a.owner.trim() === "");
      if (walletIntents.current === null && lacking.some((a) => typeof a.intentId === "string" && a.intentId !== "")) {
        const found: Record<string, string[]> = {};
        for (const w of wallets) {
          try {
            const answer = (await api.listUserIntents(w.address)) as { intents?: { intent_id?: unknown }[] } | null;
            found[w.address] = (answer?.intents ?? []).map((i) => String(i?.intent_id ?? "")).filter((id) => id !== "");
          } catch {
            // That wallet's files keep their fall-back owner.
          }
        }
        walletIntents.current = found;
      }
      if (!guard.current(mine)) return;
      const current = store.getState().desktop.assets;
      const next = assetsWithOwners(current, {
        tasks,
        chainAssetIntentIds: chainAssets.map((c) => c.intentId),
        selectedAddress: address,
        walletIntents: walletIntents.current ?? {},
        walletAddresses: wallets.map((w) => w.address),
      });
      if (next !== current) actions.mergeDesktop({ assets: [...next] });
    })();
    return guard.invalidate;
  }, [api, address, chainAssets, wallets, needed, store, actions, services]);
}
