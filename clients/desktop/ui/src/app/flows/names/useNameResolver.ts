// One name resolver per gateway client and owner address: private files' sealed names are opened
// with the file's data key (see dataKeyRecovery, loaded with its key code at the first sealed
// name to open) and kept in the browser's name store. The
// resolver reads the stored files, the chain id and the selected wallet when it resolves, so it
// changes only with the client or the owner.
import { useEffect } from "react";
import { browserIntentNameStorage, createIntentNameResolver, type IntentNameResolver } from "../../../keys/nameResolver";
import type { RootServices } from "../../services/rootServices";
import type { AppStore } from "../../store/actions";
import { useApp, useAppSelector } from "../../store/context";
import { selectedAddress, selectedWallet } from "../../store/selectors";

const text = (v: unknown) => (typeof v === "string" ? v : "");

// The intent's file root, as the record names it.
export function fileRootOf(answer: unknown): string {
  const top = (answer ?? {}) as Record<string, unknown>;
  const r = (top.intent !== null && typeof top.intent === "object" ? top.intent : top) as Record<string, unknown>;
  return text(r.file_root) || text(r.fileRoot);
}

export function buildNameResolver(store: AppStore, services: RootServices, owner: string): IntentNameResolver {
  const api = store.getState().chainApi;
  return createIntentNameResolver({
    owner,
    storage: browserIntentNameStorage(),
    recoverDataKeyBase64: async (intentId) => {
      const s = store.getState();
      const { recoverIntentDataKeyBase64 } = await import("./dataKeyRecovery");
      return recoverIntentDataKeyBase64({ api, wallet: selectedWallet(s), chainUrl: s.desktop.chainUrl, chainId: text(s.chainStatus?.chain_id).trim(), assets: s.desktop.assets, services }, intentId);
    },
    loadIntent: async (intentId) => ({ fileRoot: fileRootOf(await api.getIntent(intentId)) }),
  });
}

export function useNameResolver(): void {
  const { store, actions, services } = useApp();
  const api = useAppSelector((s) => s.chainApi);
  const owner = useAppSelector(selectedAddress);
  useEffect(() => {
    actions.patch({ nameResolver: owner ? buildNameResolver(store, services, owner) : null });
  }, [api, owner, store, actions, services]);
}
