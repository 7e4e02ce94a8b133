import { act, useState } from "react";
import { allByRole, byRole } from "../../test/app/queries";
import { Deferred } from "../../test/app/deferred";
import { render } from "../../test/render";
import { AfterFirstPaint } from "./afterFirstPaint";
import { lazyPart } from "./lazyPart";

function Flows() {
  const [n] = useState(0);
  return <button type="button">Flows {n}</button>;
}

// Past the first frame's wait (a document with no frames to draw gives up on it after 100 ms).
const pastTheFirstFrame = () => act(async () => new Promise((r) => setTimeout(r, 150)));

describe("what waits for the first frame", () => {
  it("mounts a held part whole once its chunk has come, never behind its fallback", async () => {
    const chunk = new Deferred<typeof Flows>();
    const load = vi.fn(() => chunk.promise);
    const part = lazyPart(load, <p role="status">Loading</p>);
    // Given the part alone, it shows the part itself.
    const view = await render(<AfterFirstPaint part={part} />);
    // Every fallback React ever put in the page (it holds back the reveal of what comes after it).
    const fallbacks: string[] = [];
    const watch = new MutationObserver(() => {
      for (const status of allByRole(view.host, "status")) fallbacks.push(status.textContent ?? "");
    });
    watch.observe(view.host, { childList: true, subtree: true });
    expect(load).not.toHaveBeenCalled();

    await pastTheFirstFrame();
    expect(load).toHaveBeenCalledTimes(1);
    expect(view.host.textContent).toBe("");

    await act(async () => chunk.resolve(Flows));
    expect(byRole(view.host, "button", "Flows 0")).toBeTruthy();
    watch.disconnect();
    expect(fallbacks).toEqual([]);
    await view.unmount();
  });
});
