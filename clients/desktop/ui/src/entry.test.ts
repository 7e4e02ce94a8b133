// The page's entry loads the interface's script only once the entry page's splash has been painted.
const loaded = vi.hoisted(() => ({ main: false }));

vi.mock("./main", () => {
  loaded.main = true;
  return {};
});

describe("the page's entry", () => {
  afterEach(() => vi.useRealTimers());

  it("loads the interface's script after the next frame has been painted", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    // The wait's fall-back for a window that draws no frame never comes due here.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await import("./entry");
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    expect(frames).toHaveLength(1);
    expect(loaded.main).toBe(false);
    frames[0]!(0);
    await vi.waitFor(() => expect(loaded.main).toBe(true));
  });
});
