// The lock-out countdown as a screen shows it: it starts from what a check reported (or from
// the lock-out running when the screen opens) and counts down to nothing.
import { act } from "react";
import { render } from "../../test/render";
import { useLockoutCountdown } from "./useLockoutCountdown";

function Shown({ read, start }: { read: () => Promise<number>; start?: number }) {
  const [left, begin] = useLockoutCountdown(read);
  return (
    <>
      <output>{Math.ceil(left / 1000)}</output>
      <button type="button" onClick={() => begin(start ?? 0)} />
    </>
  );
}

// Time passing as the screen lives it: short steps, each rendered before the next.
async function wait(ms: number) {
  for (const until = Date.now() + ms; Date.now() < until;) await act(async () => new Promise((r) => setTimeout(r, 50)));
}

describe("the lock-out countdown", () => {
  it("counts down from a reported lock-out to nothing", async () => {
    const view = await render(<Shown read={async () => 0} start={1_600} />);
    const shown = () => view.host.querySelector("output")!.textContent;
    expect(shown()).toBe("0");
    const started = Date.now();
    await act(async () => view.host.querySelector("button")!.click());
    expect(shown()).toBe("2");
    // It shows each second as it passes, never ahead of the time still to run, and ends at nothing.
    const seen = [shown()];
    while (shown() !== "0" && Date.now() - started < 5_000) {
      await wait(50);
      if (shown() !== seen[seen.length - 1]) seen.push(shown());
      expect(Number(shown())).toBeGreaterThanOrEqual(Math.ceil((1_600 - (Date.now() - started)) / 1000));
    }
    expect(seen).toEqual(["2", "1", "0"]);
    expect(Date.now() - started).toBeGreaterThanOrEqual(1_600);
    await view.unmount();
  });

  it("picks up the lock-out running when the screen opens", async () => {
    const view = await render(<Shown read={async () => 5_000} />);
    await wait(20);
    expect(view.host.querySelector("output")!.textContent).toBe("5");
    await view.unmount();
  });
});
