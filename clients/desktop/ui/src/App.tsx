// The root component: the frame every page is rendered in, a sidebar built from
// the navigation tables and the workspace with the current page's head, under the
// start-up splash.
import { useEffect, useState } from "react";
import { SplashScreen } from "./shell/SplashScreen";
import { resolveLocale, systemLanguages } from "./texts/translate";
import { AgentKeysPage } from "./pages/agentkeys/AgentKeysPage";
import { EmptyState } from "./ui/EmptyState";
import { NAV } from "./ui/nav";
import { Sidebar, type SidebarRoute } from "./ui/Sidebar";

// How long the start-up splash stays: the logo animation's length at double speed.
export const SPLASH_MS = 2400;

export function App() {
  const [splash, setSplash] = useState(true);
  const [route, setRoute] = useState<SidebarRoute>({ page: "dashboard" });
  useEffect(() => {
    const timer = window.setTimeout(() => setSplash(false), SPLASH_MS);
    return () => window.clearTimeout(timer);
  }, []);
  const locale = resolveLocale("system", systemLanguages());
  const entry = NAV.find((e) => e.id === route.page) ?? NAV[0];
  return (
    <>
      <div className="app-shell app-root" data-testid="app-root">
        <Sidebar locale={locale} route={route} onNavigate={setRoute} />
        <main className="workspace">
          <header className="page-head">
            <h1 className="page-title">{entry?.label[locale]}</h1>
          </header>
          {entry?.id === "agentkeys" ? (
            <AgentKeysPage locale={locale} />
          ) : (
            <section className="surface">
              <EmptyState title={entry?.label[locale]} body="" />
            </section>
          )}
        </main>
      </div>
      <SplashScreen visible={splash} />
    </>
  );
}
