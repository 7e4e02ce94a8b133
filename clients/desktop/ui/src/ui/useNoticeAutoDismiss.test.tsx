import { act, useState } from "react";
import { render } from "../../test/render";
import { useNoticeAutoDismiss } from "./useNoticeAutoDismiss";

let show: (notice: string) => void = () => {};

function Notice() {
  const [notice, setNotice] = useState("");
  show = setNotice;
  useNoticeAutoDismiss(notice, clear);
  return <p>{notice}</p>;
}
const clear = vi.fn();

describe("useNoticeAutoDismiss", () => {
  it("clears a notice 5 s after the latest one appeared", async () => {
    vi.useFakeTimers();
    clear.mockReset();
    const view = await render(<Notice />);
    await act(async () => show("first"));
    await act(async () => vi.advanceTimersByTime(3000));
    await act(async () => show("second"));
    await act(async () => vi.advanceTimersByTime(2000));
    expect(clear).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(2999));
    expect(clear).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(clear).toHaveBeenCalledTimes(1);
    await view.unmount();
    vi.useRealTimers();
  });

  it("sets no timer for an empty notice and cancels it on unmount", async () => {
    vi.useFakeTimers();
    clear.mockReset();
    const view = await render(<Notice />);
    await act(async () => vi.advanceTimersByTime(10_000));
    await act(async () => show("gone soon"));
    await view.unmount();
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(clear).not.toHaveBeenCalled();
    vi.useRealTimers();
  });
});
