// The person's appearance on the document before its first frame is drawn: the page's background
// and the start-up splash in index.html are then painted in the right theme from the first
// frame, where they were drawn light until the root component's flows had loaded (dark mode
// flashed light for a second or more). The stored desktop document's "dark" or "light" holds,
// else the system's colour scheme, as the root component decides it (selectAppearance), which
// keeps the attribute up to date from then on. A classic script, run as the document is parsed:
// nothing else of the page waits for it.
(function () {
  var chosen = null;
  try {
    var stored = JSON.parse(window.localStorage.getItem("zelk_desktop_state_v1") || "null");
    if (stored && typeof stored === "object") chosen = stored.appearance;
  } catch (unreadable) {
    chosen = null;
  }
  var dark = chosen === "dark";
  if (chosen !== "dark" && chosen !== "light") {
    try {
      dark = typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
    } catch (unanswered) {
      dark = false;
    }
  }
  document.documentElement.setAttribute("data-appearance", dark ? "dark" : "light");
})();
