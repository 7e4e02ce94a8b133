import type { DesktopBridge, DownloadsBridge } from "./bridge";
import { buildDesktopBridge } from "./bridge";
import { invokeCommand, shellChannel } from "./channel";
import { guardFileDrops, keepDragRegionsMarked } from "./dropAndDrag";
import { interceptLinkClicks, patchWindowOpen } from "./externalLinks";
import { evmFallbackFetch } from "./proxy";

declare global {
  interface Window {
    zelkDesktop?: DesktopBridge;
  }
}

// Builds `window.zelkDesktop` once, inside the desktop shell only, and changes four webview
// behaviours with it: external links and window.open go to the user's browser, EVM requests the
// webview refuses go through the native proxy, dropped files never navigate the page, and the
// title areas drag the window. In an ordinary browser it does nothing.
export function installDesktopBridge(win: Window = window): void {
  const channel = shellChannel();
  if (channel === null || win.zelkDesktop !== undefined) return;
  win.zelkDesktop = buildDesktopBridge(channel, win.navigator.platform || win.navigator.userAgent);
  const openExternal = (url: string) => {
    invokeCommand(channel, "open_external", { url }).catch(() => {});
  };
  patchWindowOpen(win, openExternal);
  interceptLinkClicks(win.document, openExternal);
  win.fetch = evmFallbackFetch(win.fetch.bind(win), channel);
  guardFileDrops(win.document);
  keepDragRegionsMarked(win.document);
}

// The bridge when the page runs in the desktop shell, else undefined.
export function desktopBridge(): DesktopBridge | undefined {
  return typeof window === "undefined" ? undefined : window.zelkDesktop;
}

// The bridge's native downloads when the page runs in the desktop shell, else null.
export function getDesktopDownloads(): DownloadsBridge | null {
  return desktopBridge()?.downloads ?? null;
}
