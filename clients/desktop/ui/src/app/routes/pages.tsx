// Which page each navigation id shows, and the section a route scrolls to. Pages not built yet
// show their title over an empty state. The overview comes with the frame; every other page's
// code and own texts are loaded the first time it is shown.
import type { ComponentType } from "react";
import { DashboardPage } from "../../pages/dashboard/DashboardPage";
import { EmptyState } from "../../ui/EmptyState";
import { useAppSelector } from "../store/context";
import { pageTitle, selectLocale } from "../store/selectors";
import { loadTextPart } from "../../texts/translations";
import { lazyPart, type LazyPart } from "../lazyPart";

// A page's place while its chunk and its texts load.
function PageLoading() {
  return <section className="surface" aria-busy="true" data-testid="page-loading" />;
}

type LazyPage = LazyPart<Record<string, never>>;

// `folder` names the page's folder under src/pages, whose own texts come with its code.
function lazyPage(folder: string, load: () => Promise<ComponentType>): LazyPage {
  return lazyPart(() => Promise.all([load(), loadTextPart(folder)]).then(([page]) => page), <PageLoading />);
}

function PageToCome() {
  const locale = useAppSelector(selectLocale);
  const route = useAppSelector((s) => s.route);
  return (
    <section className="surface">
      <EmptyState title={pageTitle(route, locale)} body="" />
    </section>
  );
}

const mining = lazyPage("mining", () => import("../../pages/mining/MiningPage").then((m) => m.MiningPage));

// The pages loaded when first shown, by navigation id.
export const LAZY_PAGES: Readonly<Record<string, LazyPage>> = {
  agentkeys: lazyPage("agentkeys", () => import("../../pages/agentkeys/AgentKeysPage").then((m) => m.AgentKeysPage)),
  contacts: lazyPage("contacts", () => import("../../pages/contacts/ContactsPage").then((m) => m.ContactsPage)),
  collections: lazyPage("collections", () => import("../../pages/collections/CollectionsPage").then((m) => m.CollectionsPage)),
  data: lazyPage("data", () => import("../../pages/data/DataPage").then((m) => m.DataPage)),
  settings: lazyPage("settings", () => import("../../pages/settings/SettingsPage").then((m) => m.SettingsPage)),
  notifications: lazyPage("notifications", () => import("../../pages/notifications/NotificationsPage").then((m) => m.NotificationsPage)),
  wallets: lazyPage("wallets", () => import("../../pages/wallets/WalletsPage").then((m) => m.WalletsPage)),
  network: lazyPage("network", () => import("../../pages/network/NetworkPage").then((m) => m.NetworkPage)),
  staking: lazyPage("staking", () => import("../../pages/staking/StakingPage").then((m) => m.StakingPage)),
  mining,
  miningconfig: mining,
};

export const PAGES: Readonly<Record<string, ComponentType>> = {
  dashboard: DashboardPage,
  ...Object.fromEntries(Object.entries(LAZY_PAGES).map(([id, page]) => [id, page.Part])),
};

export function pageFor(page: string): ComponentType {
  return PAGES[page] ?? PageToCome;
}

// Resolves once the page's code has come (at once for the overview and pages not built yet).
export function pageLoaded(page: string): Promise<void> | null {
  const lazy = LAZY_PAGES[page];
  if (!lazy || lazy.loaded()) return null;
  return lazy.load().then(() => undefined);
}

// The element each route scrolls to after a navigation.
export const ROUTE_SECTIONS: Readonly<Record<string, string>> = {
  "wallets/history": "wallet-history",
  "data/assets": "data-assets",
  "data/uploads": "data-uploads",
  "data/shares": "data-shares",
  "mining/status": "mining-status",
  "mining/cleanup": "mining-cleanup",
  "mining/records": "mining-records",
};

export function sectionOf(route: { page: string; tab: string }): string | null {
  return ROUTE_SECTIONS[`${route.page}/${route.tab}`] ?? null;
}
