// The upload queue host of the selected wallet: started when the interface is unlocked and the
// wallet's key can sign, stopped on a change of wallet, gateway or lock. Its task list goes to
// the store; completions, failures and terminations update the stored files, the notice and the
// notifications. The host itself is reached by the upload actions through `uploadHostOf`, or
// `uploadHostWhenNeeded` where an upload begins. Its code (the upload engine) is loaded when a
// wallet's queue first starts: at the unlock when the wallet has tasks or session markers stored,
// else at its first upload, so that an idle wallet with an empty queue holds and runs none of it.
import { useEffect } from "react";
import { signerOrLocked } from "../../services/signerOrLocked";
import type { AppStore } from "../../store/actions";
import { useApp, useAppSelector } from "../../store/context";
import { selectedAddress } from "../../store/selectors";
import { hasStoredUploadWork } from "../../../uploads/queue/storedWork";
import { signerWhenSaved } from "./signerWhenSaved";
import type { HostSlot, UploadHost } from "./uploadQueueHost";
import { createRequestGuard } from "../../../ui/requestGuard";

export type { UploadHost } from "./uploadQueueHost";

const slots = new WeakMap<AppStore, HostSlot>();

export function hostSlot(store: AppStore): HostSlot {
  let slot = slots.get(store);
  if (!slot) {
    slot = { host: null, demand: null, sources: new Map(), seen: new Set(), refundPending: new Set() };
    slots.set(store, slot);
  }
  return slot;
}

export function uploadHostOf(store: AppStore): UploadHost | null {
  return hostSlot(store).host;
}

// The selected wallet's host, started now when it waited for a first upload; null when the
// interface is locked or the wallet has no key that can sign.
export async function uploadHostWhenNeeded(store: AppStore): Promise<UploadHost | null> {
  const slot = hostSlot(store);
  if (slot.host) return slot.host;
  return slot.demand ? slot.demand() : null;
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
    let started: Promise<UploadHost | null> | null = null;
    const cancel = new AbortController();
    const end = () => {
      host?.stop();
      if (slot.host === host) slot.host = null;
      if (slot.demand === begin) slot.demand = null;
    };
    // The signer is asked for at once (a wallet made a moment ago has it only once its save has
    // finished); the host's code is loaded and started at `begin`.
    const signer = unlocked && address ? signerWhenSaved(() => signerOrLocked(services, address), cancel.signal) : null;
    signer?.catch(() => undefined);
    const begin = (): Promise<UploadHost | null> =>
      (started ??= (async () => {
        try {
          const key = await signer!;
          if (!guard.current(mine)) return null;
          const { createHost } = await import("./uploadQueueHost");
          if (!guard.current(mine)) return null;
          host = createHost(slot, api, address, store, actions, key, services);
          slot.host = host;
          if (!host) return null;
          await host.start();
          if (guard.current(mine)) actions.patch({ uploadTasks: await host.list() });
          return guard.current(mine) ? host : null;
        } catch {
          // A wallet without a key that can sign holds no queue.
          if (guard.current(mine)) actions.patch({ uploadTasks: [] });
          return null;
        }
      })());
    // Another wallet (or none): the previous wallet's tasks leave the list at once, not when the
    // new host first lists its own.
    actions.patch({ uploadTasks: [] });
    if (!signer) return end;
    slot.demand = begin;
    if (hasStoredUploadWork(services.storage, address)) void begin();
    return () => {
      guard.invalidate();
      cancel.abort();
      end();
    };
  }, [api, address, chainUrl, unlocked, store, actions, services]);
}
