import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export function FlowItem({ icon: Icon, title, body }: { icon: LucideIcon; title: ReactNode; body: ReactNode }) {
  return (
    <div className="flow-item">
      <Icon size={18} aria-hidden />
      <div>
        <h3>{title}</h3>
        <p>{body}</p>
      </div>
    </div>
  );
}
