// The sidebar built from the navigation tables: the brand, one cluster per
// navigation group, and under the current page its tabs, if it has any.

import type { ReactNode } from "react";
import { brandMarkUrl, BRAND_ALT } from "../assets/brand";
import { t, type Locale } from "../texts/translate";
import { NAV, NAV_GROUPS, type NavEntry } from "./nav";

export interface SidebarRoute {
  page: string;
  tab?: string;
}

// A dot on a page's button: its level's colour, and its title as its name.
export interface SidebarBadge {
  level: "ok" | "warning" | "critical";
  title: string;
}

export interface SidebarProps {
  locale: Locale;
  route: SidebarRoute;
  onNavigate: (route: SidebarRoute) => void;
  footer?: ReactNode;
  badges?: Readonly<Record<string, SidebarBadge>>;
}

const BADGE_CLASS: Readonly<Record<SidebarBadge["level"], string>> = { ok: "ok", warning: "warn", critical: "critical" };

const BY_ID = new Map(NAV.map((entry) => [entry.id, entry]));

function NavEntryItem({ entry, locale, route, onNavigate, badges }: { entry: NavEntry } & Omit<SidebarProps, "footer">) {
  const badge = badges?.[entry.id];
  const Icon = entry.icon;
  const current = route.page === entry.id;
  const hasTabs = Boolean(entry.tabs && entry.tabs.length > 0);
  const classes = ["nav-item"];
  if (hasTabs) classes.push("nav-parent");
  if (current) classes.push("current");
  return (
    <li>
      <button
        type="button"
        className={classes.join(" ")}
        aria-current={current && !hasTabs ? "page" : undefined}
        title={entry.label[locale]}
        onClick={() => onNavigate({ page: entry.id, tab: entry.tabs?.[0]?.id })}
      >
        <Icon size={17} aria-hidden />
        <span className="nav-label">{entry.label[locale]}</span>
        {badge && <span className={`nav-badge ${BADGE_CLASS[badge.level]}`} role="img" aria-label={badge.title} title={badge.title} />}
      </button>
      {current && hasTabs && (
        <ul className="nav-sublist" aria-label={entry.label[locale]}>
          {entry.tabs?.map((tab) => (
            <li key={tab.id}>
              <button
                type="button"
                className={route.tab === tab.id ? "nav-subitem current" : "nav-subitem"}
                aria-current={route.tab === tab.id ? "page" : undefined}
                aria-label={tab.name?.[locale]}
                onClick={() => onNavigate({ page: entry.id, tab: tab.id })}
              >
                {tab.label[locale]}
              </button>
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

export function Sidebar({ locale, route, onNavigate, footer, badges }: SidebarProps) {
  return (
    <aside className="sidebar">
      <div className="traffic-space" />
      <div className="brand">
        <div className="brand-tile">
          <img className="brand-mark" src={brandMarkUrl} alt={BRAND_ALT} width={32} height={32} />
        </div>
        <div className="brand-text">
          <span className="brand-name">{t(locale, "brand_name")}</span>
        </div>
      </div>
      <nav className="nav-list" aria-label={t(locale, "nav_aria")}>
        {NAV_GROUPS.map((group) => (
          <div className="nav-cluster" key={group.key}>
            <div className="nav-section">{t(locale, group.key)}</div>
            <ul className="nav-group">
              {group.ids.map((id) => {
                const entry = BY_ID.get(id);
                return entry ? <NavEntryItem key={id} entry={entry} locale={locale} route={route} onNavigate={onNavigate} badges={badges} /> : null;
              })}
            </ul>
          </div>
        ))}
      </nav>
      {footer}
    </aside>
  );
}
