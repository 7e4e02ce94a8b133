// The notifications recorded on this device, by tab (all, transfers, data); one that points
// somewhere is a button that opens it.
import { ArrowDownLeft, ArrowLeftRight, ArrowUpRight, Bell, ChevronRight, Download, Server, Upload } from "lucide-react";
import { useState } from "react";
import type { NotificationRecord } from "../../../app/store/types";
import { parseNotificationRoute } from "../../../format/notificationRoutes";
import { t, type Locale } from "../../../texts/translate";
import { EmptyState } from "../../../ui/EmptyState";
import { formatNotificationTime } from "../notificationTime";

export const NOTIFICATION_TABS = [
  { id: "all", key: "notifications_tab_all" },
  { id: "trade", key: "notifications_tab_trade" },
  { id: "data", key: "notifications_tab_data" },
] as const;

type TabId = (typeof NOTIFICATION_TABS)[number]["id"];

function KindIcon({ kind }: { kind: string }) {
  if (kind === "transfer_in") return <ArrowDownLeft size={18} className="tx-in" aria-hidden />;
  if (kind === "transfer_out") return <ArrowUpRight size={18} className="tx-out" aria-hidden />;
  if (kind === "download") return <Download size={18} aria-hidden />;
  if (kind === "refund") return <ArrowLeftRight size={18} aria-hidden />;
  if (kind === "mining") return <Server size={18} aria-hidden />;
  return <Upload size={18} aria-hidden />;
}

export interface NotificationsViewProps {
  locale: Locale;
  items: readonly NotificationRecord[];
  onOpen: (item: NotificationRecord) => void;
}

export function NotificationsView({ locale, items, onOpen }: NotificationsViewProps) {
  const [tab, setTab] = useState<TabId>("all");
  const shown = tab === "all" ? items : items.filter((n) => n.category === tab);
  return (
    <div className="notifications-page">
      <div className="segmented three" role="tablist" aria-label={t(locale, "notifications_title")}>
        {NOTIFICATION_TABS.map((entry) => (
          <button key={entry.id} type="button" role="tab" aria-selected={tab === entry.id} className={tab === entry.id ? "active" : ""} onClick={() => setTab(entry.id)}>
            {t(locale, entry.key)}
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        <section className="surface">
          <EmptyState icon={Bell} title={t(locale, "notifications_empty")} body="" />
        </section>
      ) : (
        <div className="asset-list" role="list">
          {shown.map((item) => {
            const opens = parseNotificationRoute(item.route) !== null;
            const body = (
              <>
                <span className="file-icon">
                  <KindIcon kind={item.kind} />
                </span>
                <span className="notification-body">
                  <span className="asset-name">{item.title}</span>
                  <span className="asset-meta">{item.body}</span>
                </span>
                <span className="notification-tail">
                  <span className="notification-time">{formatNotificationTime(item.timestamp)}</span>
                  {opens && <ChevronRight size={16} aria-hidden />}
                </span>
              </>
            );
            return (
              <div role="listitem" key={item.id}>
                {opens ? (
                  <button type="button" className={item.read ? "asset-row notification-row" : "asset-row notification-row unread"} onClick={() => onOpen(item)}>
                    {body}
                  </button>
                ) : (
                  <div className="asset-row notification-row notification-static">{body}</div>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
