// A PIN field of the PIN screens and dialogs: a labelled password field with a numeric input
// mode, marked invalid and pointing at the error line while that line concerns it.
import type { RefObject } from "react";

export interface PinFieldProps {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  disabled: boolean;
  // The id of the error line when it concerns this field.
  errorId: string | undefined;
  inputRef: RefObject<HTMLInputElement | null>;
  autoFocus?: boolean;
  // Focused by the modal dialog when it opens.
  dialogFocus?: boolean;
}

export function PinField({ label, placeholder, value, onChange, disabled, errorId, inputRef, autoFocus, dialogFocus }: PinFieldProps) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <input
        ref={inputRef}
        type="password"
        inputMode="numeric"
        autoComplete="off"
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        disabled={disabled}
        aria-invalid={errorId !== undefined || undefined}
        aria-describedby={errorId}
        autoFocus={autoFocus}
        {...(dialogFocus ? { "data-autofocus": "" } : {})}
      />
    </label>
  );
}
