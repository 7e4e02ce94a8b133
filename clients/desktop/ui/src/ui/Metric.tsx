// A tile with an icon, a label and a value; the balance figure; the label-and-value pair.
import type { LucideIcon } from "lucide-react";
import type { CSSProperties, ReactNode } from "react";

export interface MetricProps {
  icon: LucideIcon;
  label: string;
  value: string;
  // A unit after the value, a class beside "metric", the tile's style, and a line below.
  unit?: string;
  className?: string;
  style?: CSSProperties;
  children?: ReactNode;
}

export function Metric({ icon: Icon, label, value, unit, className, style, children }: MetricProps) {
  return (
    <div className={className ? `metric ${className}` : "metric"} style={style}>
      <div className="kpi-top">
        <span className="kpi-icon" aria-hidden>
          <Icon size={16} />
        </span>
        <span className="kpi-label">{label}</span>
      </div>
      <strong className="kpi kpi-value">
        {value}
        {unit && <span className="kpi-unit">{unit}</span>}
      </strong>
      {children !== undefined && <div className="kpi-sub">{children}</div>}
    </div>
  );
}

// A decimal amount split at its first point: the fraction (with its point) in a smaller style.
export function BalanceFigure({ value, unit }: { value: string; unit: string }) {
  const at = value.indexOf(".");
  const whole = at < 0 ? value : value.slice(0, at);
  const fraction = at < 0 ? "" : value.slice(at);
  return (
    <span className="kpi-amount">
      <span className="kpi-int">{whole}</span>
      {fraction !== "" && <span className="kpi-frac">{fraction}</span>}
      <span className="kpi-unit">{unit}</span>
    </span>
  );
}

export function Detail({ label, value }: { label: string; value: string }) {
  return (
    <div className="detail-item">
      <span className="muted small">{label}</span>
      <strong>{value}</strong>
    </div>
  );
}
