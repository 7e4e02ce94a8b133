// The root component: the store with its sealed save, the background flows, and the frame every
// page is shown in (sidebar, page head, notice, the page, the hosted dialogs), under the
// start-up splash. While the interface is locked only the lock screen is drawn; the payment
// dialog exists only while it is unlocked.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { SplashScreen } from "../shell/SplashScreen";
import { keptStateAtStart, startKeptStateMirror } from "../state/keptState";
import { loadAssets } from "../state/sealing";
import { saveState } from "../state/saveState";
import { Sidebar } from "../ui/Sidebar";
import { useReducedMotion } from "../ui/useReducedMotion";
import { bootApp } from "./boot";
import { DownloadBar } from "./frame/DownloadBar";
import { desktopBridge } from "../bridge/install";
import { HostedDialogs } from "./frame/HostedDialogs";
import { KeptStateReport } from "./frame/KeptStateReport";
import { LockScreen } from "./frame/LockScreen";
import { NoticeBar } from "./frame/NoticeBar";
import { PageHead } from "./frame/PageHead";
import { PaymentAuthHost } from "./frame/PaymentAuthHost";
import { useLockFlows } from "./flows/security/useLockFlows";
import { usePinSetupGate } from "./flows/security/usePinSetupGate";
import { PinSetupScreen } from "./frame/PinSetupScreen";
import { SidebarFooter } from "./frame/SidebarFooter";
import { pageFor, sectionOf } from "./routes/pages";
import { attachPersistence } from "./store/persistence";
import { AppProvider, useActions, useApp, useAppSelector, type AppContextValue } from "./store/context";
import { frameBadges } from "./store/frameSelectors";
import { activeNavPage, selectLocale } from "./store/selectors";
import { useRootFlows } from "./useRootFlows";
import { phrase } from "../texts/phrase";
import { createRequestGuard } from "../ui/requestGuard";

// How long the start-up splash stays: the logo animation's length at double speed.
export const SPLASH_MS = 2400;

function useScrollOnNavigation(workspace: React.RefObject<HTMLElement | null>) {
  const route = useAppSelector((s) => s.route);
  const reduced = useReducedMotion();
  useLayoutEffect(() => {
    const behavior: ScrollBehavior = reduced ? "auto" : "smooth";
    document.querySelector(".sidebar [aria-current=page]")?.scrollIntoView?.({ block: "nearest", behavior });
    const frame = requestAnimationFrame(() => {
      const id = sectionOf(route);
      const section = id ? document.getElementById(id) : null;
      if (section) section.scrollIntoView?.({ block: "start", behavior });
      else workspace.current?.scrollTo?.({ top: 0 });
    });
    return () => cancelAnimationFrame(frame);
  }, [route, reduced, workspace]);
}

function Frame() {
  useRootFlows();
  const unlock = useLockFlows();
  const pinSetup = usePinSetupGate();
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const route = useAppSelector((s) => s.route);
  const locked = useAppSelector((s) => !s.lock.unlocked);
  const badges = useAppSelector(frameBadges);
  const workspace = useRef<HTMLElement | null>(null);
  useScrollOnNavigation(workspace);
  const Page = pageFor(route.page);
  if (pinSetup.wanted) return <PinSetupScreen locale={locale} onDone={pinSetup.done} />;
  if (locked) return <LockScreen locale={locale} onUnlock={unlock} />;
  return (
    <>
      <div className="app-shell app-root" data-testid="app-root">
        <Sidebar locale={locale} route={{ page: activeNavPage(route), tab: route.tab }} onNavigate={(next) => actions.navigate(next.page, next.tab)} footer={<SidebarFooter />} badges={badges} />
        <main className="workspace" ref={workspace}>
          <PageHead />
          <KeptStateReport locale={locale} report={keptStateAtStart().report} />
          <NoticeBar />
          <DownloadBar />
          <Page />
        </main>
      </div>
      <HostedDialogs />
      <PaymentAuthHost locale={locale} />
    </>
  );
}

// Once at start the stored files' sealed secrets are opened and put back if they differ.
function useOpenedAssets() {
  const { store, actions } = useApp();
  useEffect(() => {
    const guard = createRequestGuard();
    const before = store.getState().desktop.assets;
    void guard.run("opened_assets", () => loadAssets(before), {
      onSuccess: (opened) => {
        if (store.getState().desktop.assets !== before) return;
        if (JSON.stringify(opened) !== JSON.stringify(before)) actions.mergeDesktop({ assets: opened });
      },
    });
    return guard.invalidate;
  }, [store, actions]);
}

// The native copy of the stored state follows local storage, unless the start needed the copy
// and could not read it (then nothing may replace it).
function useKeptStateMirror(value: AppContextValue) {
  useEffect(() => {
    const { report, kept } = keptStateAtStart();
    const bridge = desktopBridge();
    const storage = value.services.storage;
    if (!report.mirror || !bridge || !storage) return undefined;
    const mirror = startKeptStateMirror({
      bridge,
      storage,
      kept,
      onError: (reason) => value.actions.setNotice(phrase("kept_state_keep_failed", { reason })),
    });
    return () => mirror.stop();
  }, [value]);
}

function Root() {
  useOpenedAssets();
  return <Frame />;
}

export function App({ context }: { context?: AppContextValue } = {}) {
  const [value] = useState(() => context ?? bootApp());
  const [splash, setSplash] = useState(true);
  useEffect(() => {
    const timer = window.setTimeout(() => setSplash(false), SPLASH_MS);
    return () => window.clearTimeout(timer);
  }, []);
  useEffect(() => attachPersistence(value.store, value.actions, { save: saveState, storage: value.services.storage }), [value]);
  useKeptStateMirror(value);
  return (
    <AppProvider value={value}>
      <Root />
      <SplashScreen visible={splash} />
    </AppProvider>
  );
}
