// The upload queue host of the selected wallet: started when the interface is unlocked and the
// wallet's key can sign, stopped on a change of wallet, gateway or lock. Its task list goes to
// the store; completions, failures and terminations update the stored files, the notice and the
// notifications. The host itself is reached by the upload actions through `uploadHostOf`. Its
// code (the upload engine) is loaded when a wallet's queue first starts, after the first frame.
import { useEffect } from "react";
import { signerOrLocked } from "../../services/signerOrLocked";
import type { AppStore } from "../../store/actions";
import { useApp, useAppSelector } from "../../store/context";
import { selectedAddress } from "../../store/selectors";
import { signerWhenSaved } from "./signerWhenSaved";
import type { HostSlot, UploadHost } from "./uploadQueueHost";
import { createRequestGuard } from "../../../ui/requestGuard";

export type { UploadHost } from "./uploadQueueHost";

const slots = new WeakMap<AppStore, HostSlot>();

export function hostSlot(store: AppStore): HostSlot {
  let slot = slots.get(store);
  if (!slot) {
    slot = { host: null, sources: new Map(), seen: new Set(), refundPending: new Set() };
    slots.set(store, slot);
  }
  return slot;
}

export function uploadHostOf(store: AppStore): UploadHost | null {
  return hostSlot(store).host;
}

export function useUploadQueue(): void {
  const { store, actions, services } = useApp();
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);
  const unlocked = useAppSelector((s) => s.lock.unlocked);

  useEffect(() => {
    const slot = hostSlot(store);
    const guard = createRequestGuard();
    const mine = guard.generation();
    let host: UploadHost | null = null;
    const end = () => {
      host?.stop();
      if (slot.host === host) slot.host = null;
    };
    // Another wallet (or none): the previous wallet's tasks leave the list at once, not when the
    // new host first lists its own.
    actions.patch({ uploadTasks: [] });
    if (!unlocked || !address) return end;
    const cancel = new AbortController();
    void signerWhenSaved(() => signerOrLocked(services, address), cancel.signal)
      .then(async (signer) => {
        if (!guard.current(mine)) return;
        const { createHost } = await import("./uploadQueueHost");
        if (!guard.current(mine)) return;
        host = createHost(slot, api, address, store, actions, signer, services);
        slot.host = host;
        if (!host) return;
        await host.start();
        if (guard.current(mine)) actions.patch({ uploadTasks: await host.list() });
      })
      .catch(() => {
        // A wallet without a key that can sign holds no queue.
        if (guard.current(mine)) actions.patch({ uploadTasks: [] });
      });
    return () => {
      guard.invalidate();
      cancel.abort();
      end();
    };
  }, [api, address, chainUrl, unlocked, store, actions, services]);
}
