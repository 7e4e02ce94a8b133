// The root's state at start: the stored desktop document and notifications, the route
// "dashboard", the lock as the stored PIN settings ask.
import { ChainApi } from "../../chain/chainApi";
import { initialDraftState } from "./draftTypes";
import { loadedTextLocales, type Locale } from "../../texts/translations";
import { initialFrameState } from "./frameTypes";
import { initialMiningRootState } from "./miningTypes";
import type { AppState, DesktopState, LockState, NotificationRecord, StartGateway } from "./types";
import { resolveLocale, t } from "../../texts/translate";

export interface StartFacts {
  desktop: DesktopState;
  notifications: NotificationRecord[];
  pinConfigured: boolean;
  startupLock: boolean;
  clipboardWatch: boolean;
  systemLanguages: string[];
  systemDark: boolean;
  // The text tables loaded before the start; by default those loaded now.
  textLocales?: Locale[];
  chainApi?: ChainApi;
  startGateway?: StartGateway | null;
}

export function initialAppState(f: StartFacts): AppState {
  // The interface starts locked exactly when the start-up lock is on (a PIN exists and the
  // switch is not off); until it is passed no wallet key is unlocked.
  const lock: LockState = { pinConfigured: f.pinConfigured, startupLock: f.startupLock, unlocked: !f.startupLock, clipboardWatch: f.clipboardWatch };
  return {
    ...initialFrameState(),
    ...initialDraftState(),
    desktop: f.desktop,
    route: { page: "dashboard", tab: "" },
    notice: null,
    noticeSerial: 0,
    downloadNotice: null,
    busy: "",
    flow: null,
    notifications: f.notifications,
    clearNotificationsOpen: false,
    lock,
    updateOffer: null,
    focusTxId: "",
    focusIntentId: "",
    uploadPanelOpen: false,
    openShare: { shareId: "", accessCode: "" },
    selectedAssetId: "",
    searchQuery: "",
    // The name a new wallet is offered, in the language the interface starts in.
    walletNameDraft: t(resolveLocale(f.desktop.language, f.systemLanguages), "wallet_default_name"),
    systemLanguages: f.systemLanguages,
    textLocales: f.textLocales ?? loadedTextLocales(),
    systemDark: f.systemDark,
    chainApi: f.chainApi ?? new ChainApi(f.desktop.chainUrl),
    startGateway: f.startGateway ?? null,
    extraGateways: [],
    chainStatus: null,
    chainUnreachable: null,
    statusRefresh: 0,
    feeMarket: null,
    chainAssets: [],
    unfinishedIntents: [],
    intentFees: {},
    intentsLoading: false,
    intentRefresh: 0,
    miningLogs: [],
    mining: initialMiningRootState(),
    uploadTasks: [],
    downloadSnapshot: null,
    resumableDownloads: [],
    appVersion: "",
    packaged: false,
  };
}
