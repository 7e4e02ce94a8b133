// A long id (a share, record or storage order: 64 hex digits) shown by its two ends on one line,
// the whole of it in the title for a pointer that rests on it.
const SHOWN_WHOLE = 20;

export function shortId(id: string): string {
  return id.length > SHOWN_WHOLE ? `${id.slice(0, 10)}…${id.slice(-8)}` : id;
}

export function ShortId({ id, className = "" }: { id: string; className?: string }) {
  return (
    <span className={`mono ${className}`.trim()} title={id}>
      {shortId(id)}
    </span>
  );
}
