// The modal dialog frame: a native <dialog> opened as modal on mount (the page
// behind becomes inert), dismissible by Escape and by a click on the backdrop
// unless told otherwise. The element that had the focus before it opened gets it
// back when the dialog closes, if it is still in the document.

import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent, type ReactNode, type SyntheticEvent } from "react";

export interface ModalDialogProps {
  titleId: string;
  dismissible?: boolean;
  onClose?: () => void;
  className?: string;
  children?: ReactNode;
}

export function supportsNativeClosedBy(): boolean {
  return typeof HTMLDialogElement !== "undefined" && "closedBy" in HTMLDialogElement.prototype;
}

function restoreFocus(previous: Element | null): void {
  if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
}

export function ModalDialog({ titleId, dismissible = true, onClose, className, children }: ModalDialogProps) {
  const ref = useRef<HTMLDialogElement | null>(null);
  const [previous] = useState<Element | null>(() => (typeof document !== "undefined" ? document.activeElement : null));
  const pressedOutside = useRef(false);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return undefined;
    if (!dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
    }
    const preferred = dialog.querySelector<HTMLElement>("[data-autofocus]");
    preferred?.focus();
    return () => {
      // Unmounted by the page without a close: the focus still goes back.
      restoreFocus(previous);
    };
  }, [previous]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return undefined;
    const handleClose = () => {
      onCloseRef.current?.();
      restoreFocus(previous);
    };
    dialog.addEventListener("close", handleClose);
    return () => dialog.removeEventListener("close", handleClose);
  }, [previous]);

  const close = () => {
    const dialog = ref.current;
    if (!dialog) return;
    if (typeof dialog.close === "function" && dialog.open) {
      dialog.close();
    } else {
      dialog.removeAttribute("open");
      dialog.dispatchEvent(new Event("close"));
    }
  };

  // Escape (and the webview's own light dismiss) arrive as "cancel": the dialog
  // decides itself whether it may close.
  const onCancel = (event: SyntheticEvent<HTMLDialogElement>) => {
    event.preventDefault();
    if (dismissible) close();
  };

  const outside = (event: PointerEvent<HTMLDialogElement>): boolean => {
    const dialog = ref.current;
    if (!dialog) return false;
    const card = dialog.querySelector(".modal-card");
    if (card) return !card.contains(event.target as Node);
    const box = dialog.getBoundingClientRect();
    return event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom;
  };

  const handlesBackdrop = (dialog: HTMLDialogElement | null) => !(supportsNativeClosedBy() && dialog && !dialog.querySelector(".modal-card"));

  const onPointerDown = (event: PointerEvent<HTMLDialogElement>) => {
    pressedOutside.current = outside(event);
  };

  const onPointerUp = (event: PointerEvent<HTMLDialogElement>) => {
    const both = pressedOutside.current && outside(event);
    pressedOutside.current = false;
    if (both && dismissible && handlesBackdrop(ref.current)) close();
  };

  return (
    <dialog
      ref={ref}
      className={className ? `modal-backdrop ${className}` : "modal-backdrop"}
      aria-labelledby={titleId}
      aria-modal="true"
      {...{ closedby: dismissible ? "any" : "none" }}
      onCancel={onCancel}
      onPointerDown={onPointerDown}
      onPointerUp={onPointerUp}
    >
      {children}
    </dialog>
  );
}
