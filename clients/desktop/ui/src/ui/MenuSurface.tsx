// A pop-up menu bound to its trigger button. Keyboard: ArrowDown/ArrowUp on the
// trigger open the menu at its first/last item; inside, the arrows, Home and End
// move among the items (left to the webview where it implements "focusgroup"),
// Escape returns to the trigger, Tab leaves the menu as if it were not there. A
// press or focus change outside closes it without moving the focus.

import { useCallback, useEffect, useLayoutEffect, useRef, type KeyboardEvent, type MouseEvent, type PointerEvent, type ReactNode, type RefObject } from "react";
import { focusableAfter } from "./focusOrder";
import { menuItems, nextEnabledMenuItemIndex } from "./menuKeys";

export interface MenuTriggerProps {
  ref: RefObject<HTMLButtonElement | null>;
  id: string;
  "aria-haspopup": "menu";
  "aria-expanded": boolean;
  "aria-controls": string;
  onClick: (event: MouseEvent<HTMLElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
}

export interface MenuSurfaceProps {
  id: string;
  label: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  trigger: (props: MenuTriggerProps) => ReactNode;
  className?: string;
  children?: ReactNode;
}

export function supportsNativeFocusgroup(): boolean {
  return typeof HTMLElement !== "undefined" && "focusgroup" in HTMLElement.prototype;
}

type Pending = "first" | "last" | null;

export function MenuSurface({ id, label, open, onOpenChange, trigger, className, children }: MenuSurfaceProps) {
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const surfaceRef = useRef<HTMLDivElement | null>(null);
  const pending = useRef<Pending>(null);
  const native = supportsNativeFocusgroup();

  const focusEdge = useCallback((edge: "first" | "last") => {
    const items = menuItems(surfaceRef.current);
    const item = edge === "first" ? items[0] : items[items.length - 1];
    item?.focus();
  }, []);

  // Without native focusgroup the surface is an ARIA menu: unlabelled buttons
  // become its items. Runs after every render, as the children may change.
  useLayoutEffect(() => {
    const surface = surfaceRef.current;
    if (!open || !surface || native) return;
    surface.querySelectorAll("button:not([role])").forEach((b) => b.setAttribute("role", "menuitem"));
  });

  useEffect(() => {
    if (open && pending.current) {
      const edge = pending.current;
      pending.current = null;
      focusEdge(edge);
    }
  }, [open, focusEdge]);

  useEffect(() => {
    if (!open) return undefined;
    const outside = (event: Event) => {
      const target = event.target as Node | null;
      if (!target) return;
      if (surfaceRef.current?.contains(target) || triggerRef.current?.contains(target)) return;
      onOpenChange(false);
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("focusin", outside, true);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("focusin", outside, true);
    };
  }, [open, onOpenChange]);

  const onTriggerClick = () => onOpenChange(!open);

  const onTriggerKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const edge = event.key === "ArrowDown" ? "first" : "last";
    if (open) {
      focusEdge(edge);
    } else {
      pending.current = edge;
      onOpenChange(true);
    }
  };

  const closeToTrigger = () => {
    onOpenChange(false);
    triggerRef.current?.focus();
  };

  const onSurfaceKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      closeToTrigger();
      return;
    }
    if (event.key === "Tab") {
      event.preventDefault();
      const anchor = triggerRef.current;
      const next = anchor ? focusableAfter(anchor, event.shiftKey, surfaceRef.current) : null;
      onOpenChange(false);
      (next ?? anchor)?.focus();
      return;
    }
    if (native) return;
    const items = menuItems(surfaceRef.current);
    const current = items.indexOf(document.activeElement as HTMLElement);
    const index = nextEnabledMenuItemIndex(current, items.length, event.key);
    const item = items[index];
    if (!item) return;
    event.preventDefault();
    item.focus();
  };

  const actionable = (target: EventTarget | null): HTMLElement | null => {
    const el = (target as Element | null)?.closest?.("button, a[href]") as HTMLElement | null;
    if (!el || !surfaceRef.current?.contains(el) || (el as HTMLButtonElement).disabled) return null;
    return el;
  };

  const onPointerOver = (event: PointerEvent<HTMLDivElement>) => actionable(event.target)?.focus();

  // Bubbles after the item's own handler, so the click reaches the item first.
  const onSurfaceClick = (event: MouseEvent<HTMLDivElement>) => {
    if (actionable(event.target)) closeToTrigger();
  };

  return (
    <>
      {trigger({
        ref: triggerRef,
        id: `${id}-trigger`,
        "aria-haspopup": "menu",
        "aria-expanded": open,
        "aria-controls": id,
        onClick: onTriggerClick,
        onKeyDown: onTriggerKeyDown,
      })}
      {open && (
        <div
          ref={surfaceRef}
          id={id}
          className={className ? `menu-surface ${className}` : "menu-surface"}
          aria-label={label}
          role={native ? undefined : "menu"}
          {...{ focusgroup: "menu nomemory" }}
          onKeyDown={onSurfaceKeyDown}
          onPointerOver={onPointerOver}
          onClick={onSurfaceClick}
        >
          {children}
        </div>
      )}
    </>
  );
}
