// The moment the first frame has been painted: the task after the next animation frame, or a
// short wait where no frame comes (a hidden window draws none). What the first frame does not
// need waits for it, so that the frame is drawn sooner.

const NO_FRAME_WAIT_MS = 100;

let painted = false;

// Whether a frame has been painted since the page started (as far as whenFirstPainted saw).
export function firstPainted(): boolean {
  return painted;
}

// Calls `done` once the next frame has been painted (at once in the next task when one has
// been already); answers the function that cancels the call.
export function whenFirstPainted(done: () => void): () => void {
  if (painted) {
    const soon = setTimeout(done, 0);
    return () => clearTimeout(soon);
  }
  return whenFramePainted(() => {
    painted = true;
    done();
  });
}

// Calls `done` once the next frame has been painted, whatever came before; answers the function
// that cancels the call. Unlike whenFirstPainted it does not count that frame as the interface's
// own (the entry page's splash is painted before the interface renders anything).
export function whenFramePainted(done: () => void): () => void {
  let over = false;
  const finish = () => {
    if (over) return;
    over = true;
    done();
  };
  const timer = setTimeout(finish, NO_FRAME_WAIT_MS);
  const channel = typeof MessageChannel === "function" ? new MessageChannel() : null;
  if (channel) channel.port1.onmessage = finish;
  const frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => (channel ? channel.port2.postMessage(0) : finish())) : 0;
  return () => {
    over = true;
    clearTimeout(timer);
    if (frame) cancelAnimationFrame(frame);
    channel?.port1.close();
  };
}
