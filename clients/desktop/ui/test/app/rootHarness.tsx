// The root's store, actions and services for the flow tests, with a gateway client over a
// scripted fetch; `mount` renders hooks (or the frame) inside the store's provider.
import type { ReactNode } from "react";
import { ChainApi } from "../../src/chain/chainApi";
import type { FetchLike } from "../../src/chain/http/exchange";
import { desktopRootServices, type RootServices } from "../../src/app/services/rootServices";
import { createActions } from "../../src/app/store/actions";
import { AppProvider, type AppContextValue } from "../../src/app/store/context";
import { initialAppState, type StartFacts } from "../../src/app/store/initialState";
import { createStore } from "../../src/app/store/store";
import type { AppState } from "../../src/app/store/types";
import { defaultState } from "../../src/state/defaults";
import type { DesktopState } from "../../src/state/types";
import { render } from "../render";

export const GW = "http://gw.test";

export function fakeServices(over: Partial<RootServices> = {}): RootServices & { unlocked: string[] } {
  const unlocked: string[] = [];
  return {
    storage: window.localStorage,
    unlocked,
    unlockStoredWallet: async (address) => {
      unlocked.push(address);
      return null;
    },
    txSigner: async () => null,
    encryptionPublicKey: async () => null,
    runPaid: (_f, op) => op(),
    runUnpaid: (op) => op(),
    authorisePayment: async () => {},
    appFacts: async () => ({ version: "1.2.3", packaged: false, platform: "linux", arch: "x64" }),
    setBackdrop: () => {},
    onDeepLink: () => () => {},
    onNotificationNavigate: () => () => {},
    onMiningLog: () => () => {},
    readClipboardText: async () => "",
    // The desktop's own over whatever shell the test put in place (the fake shell, or none).
    openSecret: desktopRootServices.openSecret,
    copySecret: desktopRootServices.copySecret,
    openSealedWallet: desktopRootServices.openSealedWallet,
    security: desktopRootServices.security,
    sealing: desktopRootServices.sealing,
    agentKeys: desktopRootServices.agentKeys,
    operationQueue: desktopRootServices.operationQueue,
    uploadSources: desktopRootServices.uploadSources,
    pickUploadFiles: desktopRootServices.pickUploadFiles,
    ...over,
  };
}

export function harness(o: { desktop?: Partial<DesktopState>; facts?: Partial<StartFacts>; fetchImpl?: FetchLike; services?: Partial<RootServices> } = {}) {
  const desktop: DesktopState = { ...defaultState(), chainUrl: GW, ...o.desktop };
  const chainApi = new ChainApi(GW, { fetchImpl: o.fetchImpl ?? (async () => new Response("{}", { status: 404 })) });
  const store = createStore<AppState>(
    initialAppState({ desktop, notifications: [], pinConfigured: false, startupLock: false, clipboardWatch: false, systemLanguages: ["en-US"], systemDark: false, chainApi, ...o.facts }),
  );
  const services = fakeServices(o.services);
  const value: AppContextValue = { store, actions: createActions(store), services };
  const Provider = ({ children }: { children: ReactNode }) => <AppProvider value={value}>{children}</AppProvider>;
  return {
    ...value,
    services,
    // For a rerender with other props: the node inside the same provider.
    Provider,
    mount: (node: ReactNode) => render(<Provider>{node}</Provider>),
  };
}

// Renders a component that runs the given hooks.
export function Hooks({ run }: { run: () => void }) {
  run();
  return null;
}

export { settle } from "./queries";
