// What the frame and the pages read of the root's state, as plain functions of it.
import { unreadNotificationCount } from "../../format/notifications";
import { say } from "../../texts/phrase";
import { resolveLocale, type Locale } from "../../texts/translate";
import { assetStatusLabel } from "../../ui/assetStatus";
import { NAV, WALLET_DRILL } from "../../ui/nav";
import { assetVisibleTo } from "../../uploads/queue/assetOwners";
import type { AppState, AssetRecord, WalletRecord } from "./types";

export const NOTIFICATIONS_PAGE = "notifications";
// The agent keys page's tab that opens its new-key form (the page then goes back to its list).
export const AGENT_KEYS_NEW_TAB = "new";

// The wallet whose id is the selected one, else the first, else none.
export function selectedWallet(state: Pick<AppState, "desktop">): WalletRecord | null {
  const { wallets, selectedWalletId } = state.desktop;
  return wallets.find((w) => w.id === selectedWalletId) ?? wallets[0] ?? null;
}

export function selectedAddress(state: Pick<AppState, "desktop">): string {
  return selectedWallet(state)?.address ?? "";
}

// The locale the stored preference and the system's languages ask for (the window's
// language-change event refreshes those).
export function wantedLocale(state: Pick<AppState, "desktop" | "systemLanguages">): Locale {
  return resolveLocale(state.desktop.language, state.systemLanguages);
}

// The locale shown: the wanted one once its texts have loaded, until then one that has (a
// state that names no loaded tables shows the wanted one).
export function selectLocale(state: Pick<AppState, "desktop" | "systemLanguages"> & { textLocales?: readonly Locale[] }): Locale {
  const wanted = wantedLocale(state);
  const loaded = state.textLocales;
  if (!loaded || loaded.length === 0 || loaded.includes(wanted)) return wanted;
  return loaded[0] ?? wanted;
}

// The notice as the notice bar shows it, in the locale of now; "" when none shows.
export function selectNoticeText(state: Pick<AppState, "desktop" | "systemLanguages" | "notice"> & { textLocales?: readonly Locale[] }): string {
  return state.notice === null ? "" : say(selectLocale(state), state.notice);
}

export function selectAppearance(state: Pick<AppState, "desktop" | "systemDark">): "light" | "dark" {
  const chosen = state.desktop.appearance;
  if (chosen === "light" || chosen === "dark") return chosen;
  return state.systemDark ? "dark" : "light";
}

const lower = (text: unknown) => (typeof text === "string" ? text.trim().toLowerCase() : "");

// The stored files the selected wallet may see, each with its intent's fee when it has none of
// its own, then the files known only from the chain that are not among them.
export function visibleAssets(state: Pick<AppState, "desktop" | "chainAssets" | "intentFees">): AssetRecord[] {
  const address = selectedAddress(state);
  const own = state.desktop.assets
    .filter((a) => assetVisibleTo(typeof a.owner === "string" ? a.owner : "", address))
    .map((a) => {
      const fee = state.intentFees[lower(a.intentId)];
      return !a.feeWei && fee ? { ...a, feeWei: fee } : a;
    });
  const known = new Set(own.map((a) => lower(a.intentId)).filter((id) => id !== ""));
  const chainOnly = state.chainAssets.filter((c) => !known.has(lower(c.intentId))) as unknown as AssetRecord[];
  return [...own, ...chainOnly];
}

// Whether a stored file matches the search text: its name, intent id, status and status label,
// joined by blanks and lower-cased, contain the lower-cased query.
export function assetMatches(asset: AssetRecord, query: string, locale: Locale): boolean {
  const q = query.toLowerCase();
  if (q === "") return true;
  const status = typeof asset.status === "string" ? asset.status : "";
  const haystack = [asset.fileName, asset.intentId, status, assetStatusLabel(locale, status)]
    .map((part) => (typeof part === "string" ? part : ""))
    .join(" ")
    .toLowerCase();
  return haystack.includes(q);
}

export function selectedAsset(assets: readonly AssetRecord[], chosenId: string): AssetRecord | null {
  return assets.find((a) => a.id === chosenId) ?? assets[0] ?? null;
}

export function unreadCount(state: Pick<AppState, "notifications">): number {
  return unreadNotificationCount(state.notifications);
}

// The page head's title: the current tab's label (the wallet page's drill-down tabs too), else
// the page's label; the notifications page has its own fixed label.
export function pageTitle(route: AppState["route"], locale: Locale): string {
  if (route.page === NOTIFICATIONS_PAGE) return locale === "zh" ? "消息通知" : "Notifications";
  const entry = NAV.find((e) => e.id === route.page) ?? NAV[0]!;
  const tabs = route.page === "wallets" ? [...(entry.tabs ?? []), ...WALLET_DRILL] : (entry.tabs ?? []);
  const tab = tabs.find((t) => t.id === route.tab);
  return (tab ?? entry).label[locale];
}

// A page's default tab: the given one, else the first of its navigation entry, else none.
export function routeFor(page: string, tab?: string): AppState["route"] {
  if (tab !== undefined && tab !== "") return { page, tab };
  const entry = NAV.find((e) => e.id === page);
  return { page, tab: entry?.tabs?.[0]?.id ?? "" };
}

// The navigation button marked active: the notifications page marks settings.
export function activeNavPage(route: AppState["route"]): string {
  return route.page === NOTIFICATIONS_PAGE ? "settings" : route.page;
}
