// Whether the page was opened in an ordinary browser with "?bridge=fake" in its address, where
// it runs over the fake shell; inside the real shell never.
export function fakeShellAsked(win: Window = window): boolean {
  return win.__ZELK_IPC__ === undefined && new URLSearchParams(win.location.search).get("bridge") === "fake";
}
