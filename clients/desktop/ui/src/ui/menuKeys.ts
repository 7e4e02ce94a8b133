// Keyboard movement inside a pop-up menu.

const ITEM_ROLES = ["menuitem", "menuitemradio", "menuitemcheckbox"];

function rendered(el: Element): boolean {
  return el.getClientRects().length > 0;
}

function disabled(el: Element): boolean {
  return (el as HTMLButtonElement).disabled === true || el.getAttribute("aria-disabled") === "true";
}

// The items of a menu in document order: enabled buttons, links with an href, and
// enabled elements with a menu-item role, keeping only those that have a layout box.
export function menuItems(surface: Element | null): HTMLElement[] {
  if (!surface) return [];
  const candidates = surface.querySelectorAll<HTMLElement>('button, a[href], [role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]');
  return Array.from(candidates).filter((el) => {
    const isButton = el.tagName === "BUTTON";
    const isLink = el.tagName === "A" && el.hasAttribute("href");
    const hasRole = ITEM_ROLES.includes(el.getAttribute("role") ?? "");
    if (!isButton && !isLink && !hasRole) return false;
    return !disabled(el) && rendered(el);
  });
}

// The index to focus after `key` with `current` focused among `count` items (-1 for
// none): Home and End jump to the ends, the arrows step and wrap, and with nothing
// focused ArrowDown starts at the top and ArrowUp at the bottom. Any other key, or
// an empty menu, gives -1.
export function nextEnabledMenuItemIndex(current: number, count: number, key: string): number {
  if (count <= 0) return -1;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  if (key !== "ArrowDown" && key !== "ArrowUp") return -1;
  if (current < 0) return key === "ArrowDown" ? 0 : count - 1;
  return key === "ArrowDown" ? (current + 1) % count : (current - 1 + count) % count;
}
