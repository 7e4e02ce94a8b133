import { describe, expect, it } from "vitest";
import { menuItems, nextEnabledMenuItemIndex } from "./menuKeys";

describe("nextEnabledMenuItemIndex", () => {
  it.each([
    { name: "ArrowDown wraps from the last item", current: 2, count: 3, key: "ArrowDown", want: 0 },
    { name: "ArrowDown steps down", current: 0, count: 3, key: "ArrowDown", want: 1 },
    { name: "ArrowUp wraps from the first item", current: 0, count: 3, key: "ArrowUp", want: 2 },
    { name: "ArrowUp steps up", current: 2, count: 3, key: "ArrowUp", want: 1 },
    { name: "ArrowUp with nothing focused goes to the last", current: -1, count: 3, key: "ArrowUp", want: 2 },
    { name: "ArrowDown with nothing focused goes to the first", current: -1, count: 3, key: "ArrowDown", want: 0 },
    { name: "Home goes to the first", current: 2, count: 3, key: "Home", want: 0 },
    { name: "End goes to the last", current: 0, count: 3, key: "End", want: 2 },
    { name: "Home in an empty menu", current: -1, count: 0, key: "Home", want: -1 },
    { name: "ArrowDown in an empty menu", current: 0, count: 0, key: "ArrowDown", want: -1 },
    { name: "PageDown is not a menu key", current: 1, count: 3, key: "PageDown", want: -1 },
    { name: "PageUp is not a menu key", current: 1, count: 3, key: "PageUp", want: -1 },
    { name: "a single item wraps onto itself", current: 0, count: 1, key: "ArrowDown", want: 0 },
  ])("$name", ({ current, count, key, want }) => {
    expect(nextEnabledMenuItemIndex(current, count, key)).toBe(want);
  });
});

describe("menuItems", () => {
  it("keeps enabled, rendered items in document order", () => {
    const surface = document.createElement("div");
    surface.innerHTML = `
      <button id="a">a</button>
      <button id="b" disabled>b</button>
      <a id="c">no href</a>
      <a id="d" href="#x">d</a>
      <div id="e" role="menuitemradio">e</div>
      <div id="f" role="menuitem" aria-disabled="true">f</div>
      <button id="g" data-hidden>g</button>
      <span id="h">plain</span>`;
    document.body.appendChild(surface);
    // jsdom lays nothing out: give every element a box except the one marked hidden.
    for (const el of Array.from(surface.querySelectorAll("*"))) {
      const hidden = el.hasAttribute("data-hidden");
      el.getClientRects = () => (hidden ? [] : [{}]) as unknown as DOMRectList;
    }
    expect(menuItems(surface).map((el) => el.id)).toEqual(["a", "d", "e"]);
    surface.remove();
  });
});
