import { Database, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

// The shared empty state: an icon (a database unless told), a heading and a paragraph.
export function EmptyState({ title, body, icon: Icon = Database }: { title: ReactNode; body: ReactNode; icon?: LucideIcon }) {
  return (
    <div className="empty-state">
      <Icon size={22} aria-hidden />
      <h3>{title}</h3>
      {body !== "" && body !== null && body !== undefined && <p>{body}</p>}
    </div>
  );
}
