// The root's store at start: the stored desktop document and notifications, the PIN settings,
// the system's languages and colour scheme, and the gateway the program was started with.
import { startGateway } from "../bridge/startOptions";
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

// A gateway the program was started with is used from the first read on, and checked by the
// start's flow (useStartGateway) before it is saved.
export function readStartFacts(services: RootServices): StartFacts {
  const stored = loadState();
  const gateway = startGateway();
  return {
    desktop: gateway === null ? stored : { ...stored, chainUrl: gateway },
    startGateway: gateway === null ? null : { url: gateway, savedChainUrl: stored.chainUrl },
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
