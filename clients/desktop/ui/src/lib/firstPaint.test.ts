// The first frame's paint as the page sees it: the task after the next animation frame, a short
// wait where no frame comes, and at once once a frame has been seen.
async function freshModule() {
  vi.resetModules();
  return import("./firstPaint");
}

// The animation frames asked for, held until a test runs them.
function heldFrames(): FrameRequestCallback[] {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
  return frames;
}

describe("the first paint", () => {
  afterEach(() => vi.useRealTimers());

  it("is the task after the next animation frame, and every later wait ends in the next task", async () => {
    const { firstPainted, whenFirstPainted } = await freshModule();
    const frames = heldFrames();
    const done = vi.fn();
    whenFirstPainted(done);
    expect(frames).toHaveLength(1);
    await new Promise((r) => setTimeout(r, 10));
    expect(done).not.toHaveBeenCalled();
    frames[0]!(0);
    await vi.waitFor(() => expect(done).toHaveBeenCalledTimes(1));
    expect(firstPainted()).toBe(true);
    const later = vi.fn();
    whenFirstPainted(later);
    expect(frames).toHaveLength(1);
    await vi.waitFor(() => expect(later).toHaveBeenCalledTimes(1));
  });

  it("comes after a short wait where no frame is drawn, and a cancelled wait calls nothing", async () => {
    const { whenFirstPainted } = await freshModule();
    vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 1);
    vi.useFakeTimers();
    const done = vi.fn();
    const cancelled = vi.fn();
    whenFirstPainted(done);
    whenFirstPainted(cancelled)();
    vi.advanceTimersByTime(99);
    expect(done).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(done).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(cancelled).not.toHaveBeenCalled();
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("waits for a frame of its own without counting it as the interface's first", async () => {
    const { firstPainted, whenFirstPainted, whenFramePainted } = await freshModule();
    const frames = heldFrames();
    // The fall-back for a window that draws no frame never comes due here.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const done = vi.fn();
    whenFramePainted(done);
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    expect(done).not.toHaveBeenCalled();
    frames[0]!(0);
    await vi.waitFor(() => expect(done).toHaveBeenCalledTimes(1));
    expect(firstPainted()).toBe(false);
    // The interface's own first paint still waits for the next frame.
    whenFirstPainted(() => {});
    expect(frames).toHaveLength(2);
  });
});
