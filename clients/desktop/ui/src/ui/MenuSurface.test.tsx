import { act, useState } from "react";
import { render } from "../../test/render";
import { MenuSurface } from "./MenuSurface";
import { clickOn } from "../../test/app/queries";

// jsdom lays nothing out: every element gets a box unless it is marked hidden.
beforeEach(() => {
  vi.spyOn(Element.prototype, "getClientRects").mockImplementation(function (this: Element) {
    return (this.closest("[hidden]") ? [] : [{}]) as unknown as DOMRectList;
  });
});

function Harness({ onPick }: { onPick?: (name: string) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button id="before">before</button>
      <MenuSurface
        id="m"
        label="Actions"
        open={open}
        onOpenChange={setOpen}
        trigger={(props) => (
          <button type="button" {...props}>
            menu
          </button>
        )}
      >
        <button disabled>disabled</button>
        <button onClick={() => onPick?.("copy")}>copy</button>
        <button hidden>hidden</button>
        <a href="#rename">rename</a>
        <button onClick={() => onPick?.("delete")}>delete</button>
      </MenuSurface>
      <button id="after">after</button>
      <button id="elsewhere">elsewhere</button>
    </div>
  );
}

const key = (el: Element, k: string, shiftKey = false) =>
  act(async () => {
    el.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey, bubbles: true, cancelable: true }));
  });
const click = (el: Element | null | undefined) => clickOn(el, 0);
const focused = () => (document.activeElement as HTMLElement | null)?.textContent;

async function setup(onPick?: (name: string) => void) {
  const view = await render(<Harness onPick={onPick} />);
  const trigger = view.host.querySelector("#m-trigger") as HTMLButtonElement;
  const surface = () => view.host.querySelector("#m");
  return { view, trigger, surface };
}

describe("MenuSurface", () => {
  it("binds the trigger to the menu it controls", async () => {
    const { view, trigger, surface } = await setup();
    expect(trigger.getAttribute("aria-haspopup")).toBe("menu");
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    expect(trigger.getAttribute("aria-controls")).toBe("m");
    await click(trigger);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(surface()?.getAttribute("role")).toBe("menu");
    expect(surface()?.getAttribute("aria-label")).toBe("Actions");
    expect(surface()?.getAttribute("focusgroup")).toBe("menu nomemory");
    expect(surface()?.querySelector("button")?.getAttribute("role")).toBe("menuitem");
    await view.unmount();
  });

  it("a click opens it with the focus left on the trigger", async () => {
    const { view, trigger, surface } = await setup();
    trigger.focus();
    await click(trigger);
    expect(surface()).not.toBeNull();
    expect(document.activeElement).toBe(trigger);
    await view.unmount();
  });

  it.each([
    { name: "ArrowDown on the closed trigger focuses the first enabled, rendered item", first: "ArrowDown", keys: [], want: "copy" },
    { name: "ArrowUp on the closed trigger focuses the last item", first: "ArrowUp", keys: [], want: "delete" },
    { name: "ArrowDown steps past the hidden item", first: "ArrowDown", keys: ["ArrowDown"], want: "rename" },
    { name: "ArrowDown wraps from the last item", first: "ArrowUp", keys: ["ArrowDown"], want: "copy" },
    { name: "ArrowUp wraps from the first item", first: "ArrowDown", keys: ["ArrowUp"], want: "delete" },
    { name: "End goes to the last item", first: "ArrowDown", keys: ["End"], want: "delete" },
    { name: "Home goes to the first item", first: "ArrowUp", keys: ["Home"], want: "copy" },
    { name: "PageDown does not move", first: "ArrowDown", keys: ["PageDown"], want: "copy" },
  ])("$name", async ({ first, keys, want }) => {
    const { view, trigger } = await setup();
    trigger.focus();
    await key(trigger, first);
    for (const k of keys) await key(document.activeElement as Element, k);
    expect(focused()).toBe(want);
    await view.unmount();
  });

  it("Escape closes it and gives the focus back to the trigger", async () => {
    const { view, trigger, surface } = await setup();
    await key(trigger, "ArrowDown");
    await key(document.activeElement as Element, "Escape");
    expect(surface()).toBeNull();
    expect(document.activeElement).toBe(trigger);
    await view.unmount();
  });

  it.each([
    { shift: false, want: "after" },
    { shift: true, want: "before" },
  ])("Tab (shift $shift) leaves the menu for the element beside the trigger", async ({ shift, want }) => {
    const { view, trigger, surface } = await setup();
    await key(trigger, "ArrowDown");
    await key(document.activeElement as Element, "ArrowDown");
    await key(document.activeElement as Element, "Tab", shift);
    expect(surface()).toBeNull();
    expect(focused()).toBe(want);
    await view.unmount();
  });

  it("a click on an item reaches it, closes the menu and returns the focus", async () => {
    const picked: string[] = [];
    const { view, trigger, surface } = await setup((name) => picked.push(name));
    await click(trigger);
    const del = Array.from(surface()?.querySelectorAll("button") ?? []).find((b) => b.textContent === "delete");
    await click(del as Element);
    expect(picked).toEqual(["delete"]);
    expect(surface()).toBeNull();
    expect(document.activeElement).toBe(trigger);
    await view.unmount();
  });

  it("a press outside closes it without moving the focus", async () => {
    const { view, trigger, surface } = await setup();
    trigger.focus();
    await click(trigger);
    const elsewhere = view.host.querySelector("#elsewhere") as HTMLElement;
    await act(async () => {
      elsewhere.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    });
    expect(surface()).toBeNull();
    expect(document.activeElement).toBe(trigger);
    await view.unmount();
  });
});
