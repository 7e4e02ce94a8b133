// The root component: the store with its sealed save, the background flows, and the frame every
// page is shown in (sidebar, page head, notice, the page, the hosted dialogs), under the
// start-up splash. While the interface is locked only the lock screen is drawn; the payment
// dialog exists only while it is unlocked. The background flows, the hosted dialogs and every
// page but the overview are chunks of their own, loaded once the first frame is drawn.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { SplashScreen } from "../shell/SplashScreen";
import { keptStateAtStart, startKeptStateMirror } from "../state/keptState";
import { saveState } from "../state/saveState";
import { Sidebar } from "../ui/Sidebar";
import { useReducedMotion } from "../ui/useReducedMotion";
import { bootApp } from "./boot";
import { desktopBridge } from "../bridge/install";
import { KeptStateReport } from "./frame/KeptStateReport";
import { NodeUnreachable } from "./frame/NodeUnreachable";
import { NoticeBar } from "./frame/NoticeBar";
import { PageHead } from "./frame/PageHead";
import { PaymentAuthHost } from "./frame/PaymentAuthHost";
import { useLockFlows } from "./flows/security/useLockFlows";
import { usePinSetupGate } from "./flows/security/usePinSetupGate";
import { SidebarFooter } from "./frame/SidebarFooter";
import { pageFor, pageLoaded, sectionOf } from "./routes/pages";
import { attachPersistence } from "./store/persistence";
import { AppProvider, useActions, useAppSelector, type AppContextValue } from "./store/context";
import { frameBadges } from "./store/frameSelectors";
import { activeNavPage, selectLocale } from "./store/selectors";
import { useOpenedAssets } from "./flows/secrets/useOpenedAssets";
import { phrase } from "../texts/phrase";
import { createRequestGuard } from "../ui/requestGuard";
import { AfterFirstPaint } from "./afterFirstPaint";
import { lazyPart } from "./lazyPart";

const rootFlows = lazyPart(() => import("./RootFlows").then((m) => m.RootFlows));
// The lock and PIN screens come when a start needs them; meanwhile nothing is drawn (never the
// frame while it is locked).
const lockScreen = lazyPart(() => import("./frame/LockScreen").then((m) => m.LockScreen));
const pinSetupScreen = lazyPart(() => import("./frame/PinSetupScreen").then((m) => m.PinSetupScreen));
const downloadBar = lazyPart(() => import("./frame/DownloadBar").then((m) => m.DownloadBar));
const hostedDialogs = lazyPart(() => import("./frame/HostedDialogs").then((m) => m.HostedDialogs));
// The unfinished downloads' list and the download flows behind it (the data key's recovery, the
// curve) come when there is one to show.
const resumableDownloads = lazyPart(() => import("./frame/ResumableDownloads").then((m) => m.FrameResumableDownloads));

// How long the start-up splash stays over the frame after the first render (the logo animation
// plays once at double speed inside it).
export const SPLASH_MS = 2500;

// How long after it hid the splash is removed, and its logo animation destroyed with it: well
// after its 0.45 s fade, so an idle page holds neither the player's drawing nor its frames.
export const SPLASH_REMOVED_AFTER_MS = 1000;

// Frames a route's section is looked for once its page's code has come (the page is shown a
// little after its chunk, up to React's reveal throttle).
const SECTION_WAIT_FRAMES = 60;

function useScrollOnNavigation(workspace: React.RefObject<HTMLElement | null>) {
  const route = useAppSelector((s) => s.route);
  const reduced = useReducedMotion();
  useLayoutEffect(() => {
    const behavior: ScrollBehavior = reduced ? "auto" : "smooth";
    document.querySelector(".sidebar [aria-current=page]")?.scrollIntoView?.({ block: "nearest", behavior });
    const id = sectionOf(route);
    const loading = id ? pageLoaded(route.page) : null;
    const guard = createRequestGuard();
    const mine = guard.generation();
    let waiting = 0;
    let left = SECTION_WAIT_FRAMES;
    const wait = () => {
      const section = id ? document.getElementById(id) : null;
      if (section) section.scrollIntoView?.({ block: "start", behavior });
      else if (left-- > 0) waiting = requestAnimationFrame(wait);
    };
    const frame = requestAnimationFrame(() => {
      const section = id ? document.getElementById(id) : null;
      if (section) section.scrollIntoView?.({ block: "start", behavior });
      else workspace.current?.scrollTo?.({ top: 0 });
    });
    loading?.then(
      () => {
        if (guard.current(mine)) waiting = requestAnimationFrame(wait);
      },
      () => {},
    );
    return () => {
      guard.invalidate();
      cancelAnimationFrame(frame);
      cancelAnimationFrame(waiting);
    };
  }, [route, reduced, workspace]);
}

function Frame() {
  return (
    <>
      <AfterFirstPaint part={rootFlows} />
      <FrameShown />
    </>
  );
}

function FrameShown() {
  const unlock = useLockFlows();
  const pinSetup = usePinSetupGate();
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const route = useAppSelector((s) => s.route);
  const locked = useAppSelector((s) => !s.lock.unlocked);
  const badges = useAppSelector(frameBadges);
  const resumable = useAppSelector((s) => s.resumableDownloads.length > 0);
  const workspace = useRef<HTMLElement | null>(null);
  useScrollOnNavigation(workspace);
  const Page = pageFor(route.page);
  if (pinSetup.wanted) return <pinSetupScreen.Part locale={locale} onDone={pinSetup.done} />;
  if (locked) return <lockScreen.Part locale={locale} onUnlock={unlock} />;
  return (
    <>
      <div className="app-shell app-root" data-testid="app-root">
        <Sidebar locale={locale} route={{ page: activeNavPage(route), tab: route.tab }} onNavigate={(next) => actions.navigate(next.page, next.tab)} footer={<SidebarFooter />} badges={badges} />
        {/* The notices stand above the scrolling page, in its flow: they stay in sight while the
            page is scrolled and never lie over what it shows. */}
        <div className="workspace-column">
          <div className="workspace-notices">
            <NoticeBar />
          </div>
          <main className="workspace" ref={workspace}>
            <PageHead />
            <KeptStateReport locale={locale} report={keptStateAtStart().report} />
            <NodeUnreachable />
            <AfterFirstPaint part={downloadBar} />
            {resumable && <resumableDownloads.Part />}
            <Page />
          </main>
        </div>
      </div>
      <AfterFirstPaint part={hostedDialogs} />
      <PaymentAuthHost locale={locale} />
    </>
  );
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
  const [splash, setSplash] = useState<"shown" | "hidden" | "removed">("shown");
  useEffect(() => {
    const hide = window.setTimeout(() => setSplash("hidden"), SPLASH_MS);
    const remove = window.setTimeout(() => setSplash("removed"), SPLASH_MS + SPLASH_REMOVED_AFTER_MS);
    return () => {
      window.clearTimeout(hide);
      window.clearTimeout(remove);
    };
  }, []);
  useEffect(() => attachPersistence(value.store, value.actions, { save: saveState, storage: value.services.storage }), [value]);
  useKeptStateMirror(value);
  return (
    <AppProvider value={value}>
      <Root />
      {splash !== "removed" && <SplashScreen visible={splash === "shown"} />}
    </AppProvider>
  );
}
