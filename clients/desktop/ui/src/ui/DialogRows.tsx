import type { OpRow } from "./opFlow";

// Label and value pairs of a dialog; `mono` values are monospace and break anywhere.
export function DialogRows({ rows }: { rows: OpRow[] }) {
  return (
    <dl className="modal-rows">
      {rows.map((row, i) => (
        <div className="modal-row" key={`${row.label}-${i}`}>
          <dt className="muted small">{row.label}</dt>
          <dd className={row.mono ? "small mono break" : "small"}>{row.value}</dd>
        </div>
      ))}
    </dl>
  );
}
