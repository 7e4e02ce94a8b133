import { FIRST_FRAME_FACES, whenFacesLoaded } from "./facesLoaded";

// A font loader whose loads the test settles itself.
function loader() {
  const asked: string[] = [];
  const settle: Array<{ resolve: () => void; reject: (e: Error) => void }> = [];
  return {
    asked,
    settle,
    fonts: {
      load: (face: string) => {
        asked.push(face);
        return new Promise<FontFace[]>((resolve, reject) => settle.push({ resolve: () => resolve([]), reject }));
      },
    },
  };
}

// Whether `p` has resolved once the timers and pending callbacks have run.
async function settled(p: Promise<void>): Promise<boolean> {
  let done = false;
  void p.then(() => (done = true));
  await vi.advanceTimersByTimeAsync(0);
  return done;
}

describe("waiting for the first frame's faces", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks for each family's face and resolves once every one has loaded", async () => {
    const l = loader();
    const wait = whenFacesLoaded(FIRST_FRAME_FACES, 300, l.fonts);
    expect(l.asked).toEqual(['400 14px "Inter"', '600 22px "Inter Tight"']);
    expect(await settled(wait)).toBe(false);
    l.settle[0]!.resolve();
    expect(await settled(wait)).toBe(false);
    l.settle[1]!.resolve();
    expect(await settled(wait)).toBe(true);
  });

  const ends: Array<{ name: string; act: (l: ReturnType<typeof loader>) => Promise<void> }> = [
    { name: "a face that cannot load", act: async (l) => l.settle[0]!.reject(new Error("bad font")) },
    { name: "faces that never come, at the limit", act: async () => void (await vi.advanceTimersByTimeAsync(300)) },
  ];
  it.each(ends)("ends the wait for $name", async ({ act }) => {
    const l = loader();
    const wait = whenFacesLoaded(FIRST_FRAME_FACES, 300, l.fonts);
    await vi.advanceTimersByTimeAsync(299);
    expect(await settled(wait)).toBe(false);
    await act(l);
    expect(await settled(wait)).toBe(true);
  });

  it("does not wait where the page loads no fonts", async () => {
    expect(await settled(whenFacesLoaded(FIRST_FRAME_FACES, 300, undefined))).toBe(true);
  });
});
