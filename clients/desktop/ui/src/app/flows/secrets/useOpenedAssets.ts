// The stored files' sealed secrets (data keys, access codes) opened by the native secret store,
// which opens nothing while the interface is locked behind the PIN: they are opened once the
// interface is unlocked (at start when no lock is set, else as soon as the lock screen is
// passed), and a file whose record changed meanwhile keeps its change and gains its secrets.
import { useEffect } from "react";
import type { SealingServices } from "../../services/rootServices";
import { createRequestGuard } from "../../../ui/requestGuard";
import { useApp, useAppSelector } from "../../store/context";
import type { AssetRecord } from "../../store/types";

const opened = (a: AssetRecord) => typeof a.dataKeyBase64 === "string" || typeof a.accessCode === "string";

export function useOpenedAssets(given?: SealingServices["openAssets"]): void {
  const { store, actions, services } = useApp();
  const open = given ?? services.sealing.openAssets;
  const unlocked = useAppSelector((s) => s.lock.unlocked);
  useEffect(() => {
    if (!unlocked) return undefined;
    const sealed = store.getState().desktop.assets.filter((a) => typeof a.secrets === "string" && !opened(a));
    if (sealed.length === 0) return undefined;
    const sealedText = new Map(sealed.map((a) => [a.id, a.secrets]));
    const guard = createRequestGuard();
    void guard.run("opened_assets", () => open(sealed), {
      onSuccess: (list) => {
        const byId = new Map(list.filter(opened).map((a) => [a.id, a]));
        if (byId.size === 0) return;
        const assets = store.getState().desktop.assets.map((a) => {
          const got = byId.get(a.id);
          if (!got || opened(a) || a.secrets !== sealedText.get(a.id)) return a;
          const { secrets: _sealed, ...rest } = a;
          return { ...rest, ...(got.dataKeyBase64 !== undefined ? { dataKeyBase64: got.dataKeyBase64 } : {}), ...(got.accessCode !== undefined ? { accessCode: got.accessCode } : {}) };
        });
        actions.mergeDesktop({ assets });
      },
    });
    return guard.invalidate;
  }, [store, actions, unlocked, open]);
}
