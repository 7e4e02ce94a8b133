// What a shell started in test mode hands the page before the page's own scripts run: the
// shell defines `window.__ZELK_TEST_MODE__` (frozen) only in that mode, so an ordinary start,
// and any browser, has none and every value here is the program's own.

export interface ShellTestMode {
  // The free disk a mining start needs, in bytes, in place of the network's floor.
  minFreeDiskBytes?: number;
  // The miner's listen address and p2p listen address a profile's settings start with, in place
  // of the defaults' fixed ports (two test runs on one machine never want the same port).
  minerListen?: unknown;
  minerP2pListen?: unknown;
  // The release host of a test (on loopback), in place of the build's.
  release?: { manifestUrl?: unknown; downloadPage?: unknown; signer?: unknown };
}

export interface TestReleaseHost {
  manifestUrl: string;
  downloadPage: string;
  signer: string;
}

declare global {
  interface Window {
    __ZELK_TEST_MODE__?: ShellTestMode;
  }
}

// The free-disk floor of the shell's test mode, or null outside test mode (and for a value
// that is not a whole number of bytes).
export function testModeMinFreeDiskBytes(): number | null {
  const mode = typeof window === "undefined" ? undefined : window.__ZELK_TEST_MODE__;
  const value = mode?.minFreeDiskBytes;
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : null;
}

// The release host the shell's test mode names, or null outside test mode (and when a member
// is not text).
export function testModeReleaseHost(): TestReleaseHost | null {
  const release = typeof window === "undefined" ? undefined : window.__ZELK_TEST_MODE__?.release;
  if (!release) return null;
  const { manifestUrl, downloadPage, signer } = release;
  if (typeof manifestUrl !== "string" || typeof downloadPage !== "string" || typeof signer !== "string") return null;
  return { manifestUrl, downloadPage, signer };
}

// The listen addresses the shell's test mode gives a profile's miner settings; each null outside
// test mode (and when it is not text).
export function testModeMinerListen(): { addr: string | null; p2pListen: string | null } {
  const mode = typeof window === "undefined" ? undefined : window.__ZELK_TEST_MODE__;
  const text = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value : null);
  return { addr: text(mode?.minerListen), p2pListen: text(mode?.minerP2pListen) };
}
