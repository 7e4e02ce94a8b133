// The root's store at start: the stored desktop document and notifications, the PIN settings
// and the system's languages and colour scheme.
import { loadNotifications } from "../format/notifications";
import { isClipboardWatchEnabled } from "../security/payPreferences";
import { isStartupLockEnabled, loadLockConfig } from "../security/pinLock";
import { loadState } from "../state/loadState";
import { systemLanguages } from "../texts/translate";
import { systemPrefersDark } from "./flows/locale/useLocaleAndAppearance";
import { desktopRootServices, type RootServices } from "./services/rootServices";
import { createActions } from "./store/actions";
import type { AppContextValue } from "./store/context";
import { initialAppState, type StartFacts } from "./store/initialState";
import { createStore } from "./store/store";
import type { AppState } from "./store/types";

export function readStartFacts(services: RootServices): StartFacts {
  return {
    desktop: loadState(),
    notifications: loadNotifications(services.storage),
    pinConfigured: loadLockConfig() !== null,
    startupLock: isStartupLockEnabled(),
    clipboardWatch: isClipboardWatchEnabled(),
    systemLanguages: systemLanguages(),
    systemDark: systemPrefersDark(),
  };
}

export function bootApp(services: RootServices = desktopRootServices, facts: StartFacts = readStartFacts(services)): AppContextValue {
  const store = createStore<AppState>(initialAppState(facts));
  return { store, actions: createActions(store), services };
}
