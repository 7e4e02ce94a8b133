// Links that leave the interface open in the user's browser (native `open_external`) instead
// of in the webview.

// True for an http:, https: or mailto: address (any letter case) whose origin differs from the
// page's own; a mailto: address always counts, its origin being opaque. Text that does not
// parse as an address is not external.
export function isExternalLink(text: string, pageOrigin: string, base?: string): boolean {
  if (!/^(https?|mailto):/i.test(text)) return false;
  let url: URL;
  try {
    url = base === undefined ? new URL(text) : new URL(text, base);
  } catch {
    return false;
  }
  if (url.protocol === "mailto:") return true;
  return url.origin !== pageOrigin;
}

type OpenExternal = (url: string) => void;

// window.open sends an external address to `openExternal` and answers null; anything else goes
// to the webview's own function with its three arguments unchanged.
export function patchWindowOpen(win: Window, openExternal: OpenExternal): void {
  const original = win.open.bind(win);
  win.open = (url?: string | URL, target?: string, features?: string): Window | null => {
    const text = url === undefined ? "" : String(url);
    if (isExternalLink(text, win.location.origin)) {
      openExternal(text);
      return null;
    }
    return original(url, target, features);
  };
}

// Clicks and middle-button clicks on a link to an external address open it through
// `openExternal` and do not navigate the webview. Other listeners still see the event.
export function interceptLinkClicks(doc: Document, openExternal: OpenExternal): void {
  const onClick = (event: Event) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const link = target.closest("a[href], area[href]");
    if (!link) return;
    const href = (link as HTMLAnchorElement).href;
    if (!isExternalLink(href, doc.defaultView?.location.origin ?? "")) return;
    event.preventDefault();
    openExternal(href);
  };
  doc.addEventListener("click", onClick, true);
  doc.addEventListener("auxclick", onClick, true);
}
