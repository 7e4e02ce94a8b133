// Which page each navigation id shows, and the section a route scrolls to. Pages not built yet
// show their title over an empty state.
import type { ComponentType } from "react";
import { AgentKeysPage } from "../../pages/agentkeys/AgentKeysPage";
import { CollectionsPage } from "../../pages/collections/CollectionsPage";
import { ContactsPage } from "../../pages/contacts/ContactsPage";
import { DashboardPage } from "../../pages/dashboard/DashboardPage";
import { DataPage } from "../../pages/data/DataPage";
import { MiningPage } from "../../pages/mining/MiningPage";
import { NetworkPage } from "../../pages/network/NetworkPage";
import { NotificationsPage } from "../../pages/notifications/NotificationsPage";
import { SettingsPage } from "../../pages/settings/SettingsPage";
import { StakingPage } from "../../pages/staking/StakingPage";
import { WalletsPage } from "../../pages/wallets/WalletsPage";
import { EmptyState } from "../../ui/EmptyState";
import { useAppSelector } from "../store/context";
import { pageTitle, selectLocale } from "../store/selectors";

function PageToCome() {
  const locale = useAppSelector(selectLocale);
  const route = useAppSelector((s) => s.route);
  return (
    <section className="surface">
      <EmptyState title={pageTitle(route, locale)} body="" />
    </section>
  );
}

export const PAGES: Readonly<Record<string, ComponentType>> = {
  dashboard: DashboardPage,
  agentkeys: AgentKeysPage,
  contacts: ContactsPage,
  collections: CollectionsPage,
  data: DataPage,
  settings: SettingsPage,
  notifications: NotificationsPage,
  wallets: WalletsPage,
  network: NetworkPage,
  staking: StakingPage,
  mining: MiningPage,
  miningconfig: MiningPage,
};

export function pageFor(page: string): ComponentType {
  return PAGES[page] ?? PageToCome;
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
