import { Database } from "lucide-react";
import type { ReactNode } from "react";

export function EmptyState({ title, body }: { title: ReactNode; body: ReactNode }) {
  return (
    <div className="empty-state">
      <Database size={22} aria-hidden />
      <h3>{title}</h3>
      <p>{body}</p>
    </div>
  );
}
