// The page entry: what runs before the root component renders its first state.
import { act } from "react";

const seen: (string | null)[] = [];
// The document's language attribute at each render of the root component.
const languages: string[] = [];
// The wait for the first frame's faces: over at once unless a test holds it.
let faces: Promise<void> = Promise.resolve();

vi.mock("./lib/facesLoaded", () => ({ whenFacesLoaded: () => faces }));

vi.mock("./app/App", () => ({
  App: () => {
    seen.push(window.localStorage.getItem("zelk_desktop_state_v1"));
    languages.push(document.documentElement.lang);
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

  it("draws the first frame once the interface's faces have loaded", async () => {
    vi.resetModules();
    seen.length = 0;
    document.getElementById("root")?.remove();
    const root = document.createElement("div");
    root.id = "root";
    document.body.appendChild(root);
    let loaded = () => {};
    faces = new Promise<void>((resolve) => (loaded = resolve));
    // Long enough for the start's other waits (the kept state, the texts) to be over.
    await act(async () => {
      await import("./main");
      await new Promise((resolve) => setTimeout(resolve, 300));
    });
    expect(seen).toEqual([]);
    await act(async () => loaded());
    await vi.waitFor(() => expect(seen.length).toBeGreaterThan(0));
  });

  // The entry page names Chinese in advance; the first frame is laid out in the language it shows.
  it.each([
    ["en", "en"],
    ["zh", "zh-CN"],
  ])("lays the first frame out in the stored language %s", async (language, attribute) => {
    vi.resetModules();
    seen.length = 0;
    languages.length = 0;
    faces = Promise.resolve();
    window.localStorage.clear();
    window.localStorage.setItem("zelk_desktop_state_v1", JSON.stringify({ language }));
    document.documentElement.lang = "zh-CN";
    document.getElementById("root")?.remove();
    const root = document.createElement("div");
    root.id = "root";
    document.body.appendChild(root);
    await act(async () => {
      await import("./main");
    });
    await vi.waitFor(() => expect(languages.length).toBeGreaterThan(0));
    expect(languages[0]).toBe(attribute);
  });
});
