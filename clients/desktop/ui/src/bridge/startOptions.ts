// What the shell was started with (zelk_desktop --gateway URL --min-free-disk BYTES): the
// shell defines `window.__ZELK_START__` (frozen) before the page's own scripts run, only when
// a start option was given, so an ordinary start, and any browser, has none.

export interface ShellStartOptions {
  // The gateway to talk to, as given (the shell has checked its form: an http(s) URL with a
  // host); the page checks its chain as the settings do before it saves it.
  gateway?: string;
  // The free disk a mining start needs, in bytes, in place of the network's floor (a network
  // of one's own on this machine).
  minFreeDiskBytes?: number;
}

declare global {
  interface Window {
    __ZELK_START__?: ShellStartOptions;
  }
}

function startOptions(): ShellStartOptions | undefined {
  return typeof window === "undefined" ? undefined : window.__ZELK_START__;
}

// The gateway the shell was started with, or null.
export function startGateway(): string | null {
  const value = startOptions()?.gateway;
  return typeof value === "string" && value.trim() !== "" ? value.trim() : null;
}

// The free-disk floor the shell was started with, or null (also for a value that is not a
// whole number of bytes).
export function startMinFreeDiskBytes(): number | null {
  const value = startOptions()?.minFreeDiskBytes;
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : null;
}
