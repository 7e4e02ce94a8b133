// The state every PIN form keeps: its fields' texts, the error line with the field it concerns
// (which gets the focus, and whose edit takes the line back), and whether a check is running.
import { useEffect, useRef, useState, type RefObject } from "react";

export interface PinFormError<F extends string> {
  field: F;
  text: string;
}

export function usePinForm<F extends string>(names: readonly F[]) {
  const [values, setValues] = useState(() => Object.fromEntries(names.map((n) => [n, ""])) as Record<F, string>);
  const [error, setError] = useState<PinFormError<F> | null>(null);
  const [busy, setBusy] = useState(false);
  // The field a failure points at. It is focused once the form is no longer busy: a check
  // disables every field while it runs, and a disabled field cannot take the focus.
  const [focusWanted, setFocusWanted] = useState<{ field: F } | null>(null);
  const refs = useRef(Object.fromEntries(names.map((n) => [n, { current: null }])) as Record<F, RefObject<HTMLInputElement | null>>).current;
  useEffect(() => {
    if (busy || focusWanted === null) return;
    refs[focusWanted.field].current?.focus();
  }, [busy, focusWanted, refs]);
  const fail = (field: F, text: string) => {
    setError({ field, text });
    setFocusWanted({ field });
  };
  // An edit of the field the error line points at takes the line back: it spoke of the value
  // that was submitted, not of the one the person is typing.
  const setValue = (field: F, value: string) => {
    setValues((v) => ({ ...v, [field]: value }));
    setError((e) => (e?.field === field ? null : e));
  };
  return { values, setValues, setValue, error, setError, busy, setBusy, refs, fail };
}
