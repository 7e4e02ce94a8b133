// Two webview behaviours the desktop window changes: dropped files never make the webview
// navigate to them (only elements inside a ".drop-zone" take drops), and the window's title
// areas drag the window.

export function guardFileDrops(doc: Document): void {
  doc.addEventListener("dragover", (event) => event.preventDefault(), true);
  doc.addEventListener(
    "drop",
    (event) => {
      const target = event.target;
      if (target instanceof Element && target.closest(".drop-zone")) return;
      event.preventDefault();
    },
    true,
  );
}

// The attribute the shell reads to let an element (and everything inside it) drag the window.
export const DRAG_REGION_ATTRIBUTE = "data-zelk-drag-region";
export const DRAG_REGION_VALUE = "deep";
export const DRAG_REGION_SELECTORS = [".traffic-space", ".brand", ".sidebar", ".page-head"] as const;

function markDragRegions(doc: Document): void {
  for (const element of doc.querySelectorAll(DRAG_REGION_SELECTORS.join(","))) {
    if (!element.hasAttribute(DRAG_REGION_ATTRIBUTE)) {
      element.setAttribute(DRAG_REGION_ATTRIBUTE, DRAG_REGION_VALUE);
    }
  }
}

// Marks the drag regions now and after every change of the document, at most once per
// microtask however many changes arrive in between.
export function keepDragRegionsMarked(doc: Document): MutationObserver {
  markDragRegions(doc);
  let scheduled = false;
  const observer = new MutationObserver(() => {
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(() => {
      scheduled = false;
      markDragRegions(doc);
    });
  });
  observer.observe(doc.documentElement, { childList: true, subtree: true });
  return observer;
}
