// The state every PIN form keeps: its fields' texts, the error line with the field it concerns
// (which gets the focus), and whether a check is running.
import { useRef, useState, type RefObject } from "react";

export interface PinFormError<F extends string> {
  field: F;
  text: string;
}

export function usePinForm<F extends string>(names: readonly F[]) {
  const [values, setValues] = useState(() => Object.fromEntries(names.map((n) => [n, ""])) as Record<F, string>);
  const [error, setError] = useState<PinFormError<F> | null>(null);
  const [busy, setBusy] = useState(false);
  const refs = useRef(Object.fromEntries(names.map((n) => [n, { current: null }])) as Record<F, RefObject<HTMLInputElement | null>>).current;
  const fail = (field: F, text: string) => {
    setError({ field, text });
    refs[field].current?.focus();
  };
  const setValue = (field: F, value: string) => setValues((v) => ({ ...v, [field]: value }));
  return { values, setValues, setValue, error, setError, busy, setBusy, refs, fail };
}
