import { interceptLinkClicks, isExternalLink, patchWindowOpen } from "./externalLinks";

const origin = window.location.origin;

describe("isExternalLink", () => {
  it.each([
    ["https://example.org/x", true],
    ["HTTPS://example.org/x", true],
    ["http://example.org", true],
    ["mailto:someone@example.org", true],
    ["MAILTO:someone@example.org", true],
    [`${origin}/settings`, false],
    ["/settings", false],
    ["javascript:alert(1)", false],
    ["https://", false],
  ])("%s → %s", (text, expected) => {
    expect(isExternalLink(text, origin)).toBe(expected);
  });
});

describe("window.open", () => {
  it.each([
    ["https://example.org/page", 1, 0],
    ["/local", 0, 1],
    [`${origin}/same`, 0, 1],
  ])("%s: external %i, own %i", (url, external, own) => {
    const opened: string[] = [];
    const original = vi.fn(() => null);
    const win = { open: original, location: { origin } } as unknown as Window;
    patchWindowOpen(win, (u) => opened.push(u));
    const result = win.open(url, "_blank", "noopener");
    expect(opened).toHaveLength(external);
    expect(original).toHaveBeenCalledTimes(own);
    if (own) expect(original).toHaveBeenCalledWith(url, "_blank", "noopener");
    else expect(result).toBeNull();
  });
});

describe("link clicks", () => {
  it.each([
    ["click", 0, "https://example.org/a", true],
    ["auxclick", 1, "mailto:someone@example.org", true],
    ["click", 0, "/inside", false],
  ])("%s on %s routed outside: %s", (type, button, href, routed) => {
    const doc = document.implementation.createHTMLDocument("t");
    const opened: string[] = [];
    interceptLinkClicks(doc, (u) => opened.push(u));
    const link = doc.createElement("a");
    link.href = href;
    const inner = doc.createElement("span");
    link.append(inner);
    doc.body.append(link);
    const seenByOthers = vi.fn();
    doc.addEventListener(type, seenByOthers);
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, button });
    inner.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(routed);
    expect(opened.length).toBe(routed ? 1 : 0);
    expect(seenByOthers).toHaveBeenCalledTimes(1);
  });
});
