// The page entry: what runs before the root component renders its first state.
import { act } from "react";

const seen: (string | null)[] = [];

vi.mock("./app/App", () => ({
  App: () => {
    seen.push(window.localStorage.getItem("zelk_desktop_state_v1"));
    return null;
  },
}));

describe("the page entry", () => {
  it("copies an older release's documents to their new keys before the interface first renders", async () => {
    window.localStorage.clear();
    window.localStorage.setItem("ostrel_desktop_state_v1", '{"language":"en"}');
    window.localStorage.setItem("ostrel_desktop_upload_queue_v1", '{"tasks":[]}');
    const root = document.createElement("div");
    root.id = "root";
    document.body.appendChild(root);
    await act(async () => {
      await import("./main");
    });
    expect(seen.length).toBeGreaterThan(0);
    expect(seen[0]).toBe('{"language":"en"}');
    expect(window.localStorage.getItem("zelk_desktop_upload_queue_v1")).toBe('{"tasks":[]}');
    // The old documents stay for an older release started again.
    expect(window.localStorage.getItem("ostrel_desktop_state_v1")).toBe('{"language":"en"}');
  });
});
