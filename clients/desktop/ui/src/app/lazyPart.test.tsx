import { Component, act, useState, type ReactNode } from "react";
import { allByRole, byRole } from "../../test/app/queries";
import { Deferred } from "../../test/app/deferred";
import { render } from "../../test/render";
import type { MockInstance } from "vitest";
import { lazyPart } from "./lazyPart";

function Counter({ label }: { label: string }) {
  const [n, setN] = useState(0);
  return (
    <button type="button" onClick={() => setN(n + 1)}>
      {label} {n}
    </button>
  );
}

class Caught extends Component<{ children: ReactNode }, { error: string }> {
  override state = { error: "" };
  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
  override render() {
    return this.state.error ? <p role="alert">{this.state.error}</p> : this.props.children;
  }
}

const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe("a part loaded when first shown", () => {
  // React reports a render that suspended through use() followed by one that did not call it (the
  // hooks out of order) on the console; a part must never cause it.
  let said: MockInstance<typeof console.error>;
  beforeEach(() => {
    said = vi.spyOn(console, "error");
  });
  afterEach(() => {
    const broken = said.mock.calls.map((c) => String(c[0])).filter((text) => text.includes("use()"));
    said.mockRestore();
    expect(broken).toEqual([]);
  });

  it("shows its fallback until the chunk comes, then the part, asking for the chunk once", async () => {
    const chunk = new Deferred<typeof Counter>();
    const load = vi.fn(() => chunk.promise);
    const part = lazyPart(load, <p role="status">Loading</p>);
    expect(load).not.toHaveBeenCalled();
    const view = await render(<part.Part label="Clicks" />);
    expect(byRole(view.host, "status", "Loading")).toBeTruthy();
    expect(part.loaded()).toBe(false);
    await act(async () => chunk.resolve(Counter));
    expect(byRole(view.host, "button", "Clicks 0")).toBeTruthy();
    expect(allByRole(view.host, "status")).toEqual([]);
    expect(part.loaded()).toBe(true);
    await view.rerender(<part.Part label="Taps" />);
    expect(byRole(view.host, "button", "Taps 0")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
    await view.unmount();
  });

  it("keeps the part mounted when its host renders again after the chunk came", async () => {
    const chunk = new Deferred<typeof Counter>();
    const part = lazyPart(() => chunk.promise);
    const view = await render(<part.Part label="Clicks" />);
    await act(async () => chunk.resolve(Counter));
    await act(async () => byRole(view.host, "button", "Clicks 0").click());
    await view.rerender(<part.Part label="Clicks" />);
    await act(async () => byRole(view.host, "button", "Clicks 1").click());
    // The count survives: the part was not mounted anew.
    expect(byRole(view.host, "button", "Clicks 2")).toBeTruthy();
    await view.unmount();
  });

  it("renders at once, without its fallback, once loaded before it is shown", async () => {
    const part = lazyPart(async () => Counter, <p role="status">Loading</p>);
    await part.load();
    const view = await render(<part.Part label="Ready" />);
    expect(byRole(view.host, "button", "Ready 0")).toBeTruthy();
    await view.unmount();
  });

  it("asks again at the next showing for a chunk that failed to load", async () => {
    let attempt = 0;
    const part = lazyPart(async () => {
      attempt += 1;
      if (attempt === 1) throw new Error("chunk unreachable");
      return Counter;
    });
    const first = await render(
      <Caught>
        <part.Part label="Clicks" />
      </Caught>,
    );
    await flush();
    expect(byRole(first.host, "alert", "chunk unreachable")).toBeTruthy();
    await first.unmount();
    const second = await render(
      <Caught>
        <part.Part label="Clicks" />
      </Caught>,
    );
    await flush();
    expect(byRole(second.host, "button", "Clicks 0")).toBeTruthy();
    expect(attempt).toBe(2);
    await second.unmount();
  });
});
