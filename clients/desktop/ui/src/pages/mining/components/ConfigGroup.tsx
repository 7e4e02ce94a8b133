import type { ReactNode } from "react";

// One titled group of the stake and storage configuration.
export function ConfigGroup({ id, title, className, children }: { id: string; title: string; className?: string; children: ReactNode }) {
  return (
    <div className={className ? `mining-config-group ${className}` : "mining-config-group"} aria-labelledby={id}>
      <h3 className="section-title" id={id}>
        {title}
      </h3>
      {children}
    </div>
  );
}
