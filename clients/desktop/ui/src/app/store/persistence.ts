// The sealed save: every change of the desktop document is written by the state layer's save
// (its secrets sealed by the native store, never in the clear), one save at a time and the
// newest document winning; a failure leaves the document in memory and shows
// "state_save_failed" with the reason, and the next change tries again. The notification list
// is written at once on every change.
import { saveNotifications } from "../../format/notifications";
import type { AppActions, AppStore } from "./actions";
import { selectLocale } from "./selectors";
import type { DesktopState } from "./types";
import { phrase } from "../../texts/phrase";

export interface PersistenceDeps {
  save: (state: DesktopState) => Promise<void>;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
}

export function attachPersistence(store: AppStore, actions: AppActions, deps: PersistenceDeps): () => void {
  let saved = store.getState().desktop;
  let notifications = store.getState().notifications;
  let running = false;
  let pending: DesktopState | null = null;
  const runSaves = async () => {
    running = true;
    while (pending !== null) {
      const next = pending;
      pending = null;
      try {
        await deps.save(next);
      } catch (err) {
        // The error texts are a chunk of their own: the first frame has no failure to tell.
        const { errorPhrase } = await import("../../format/errors");
        actions.setNotice(phrase("state_save_failed", { reason: errorPhrase(err) }));
      }
    }
    running = false;
  };
  return store.subscribe(() => {
    const s = store.getState();
    if (s.notifications !== notifications) {
      notifications = s.notifications;
      saveNotifications(deps.storage, notifications);
    }
    if (s.desktop !== saved) {
      saved = s.desktop;
      pending = s.desktop;
      if (!running) void runSaves();
    }
  });
}
