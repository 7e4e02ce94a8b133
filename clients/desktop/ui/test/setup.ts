// Every test starts from an empty local store and without a bridge of an earlier test.
import { atob as nodeAtob, btoa as nodeBtoa } from "node:buffer";
import { afterEach, expect, vi } from "vitest";
import { loadAllTexts } from "./loadAllTexts";
import { typedArrayEquality } from "./typedArrayEquality";

// Once per worker: a worker that runs several files keeps the matchers' testers between them.
const TESTER_ADDED = Symbol.for("zelk.typedArrayEquality");
if (!(globalThis as Record<symbol, unknown>)[TESTER_ADDED]) {
  (globalThis as Record<symbol, unknown>)[TESTER_ADDED] = true;
  expect.addEqualityTesters([typedArrayEquality]);
}

// vi.waitFor gives up after one second by default, which a page's lazily loaded chunk can take on
// a loaded machine (ctest runs this suite beside the C++ tests). A wait ends as soon as its
// condition holds, so a long limit costs nothing when the code is right.
const waitFor = vi.waitFor;
vi.waitFor = ((callback, options) => waitFor(callback, { timeout: 20_000, ...(typeof options === "number" ? { timeout: options } : options) })) as typeof vi.waitFor;

// Tests that talk to loopback servers run in Node's own environment, without a window.
if (typeof window !== "undefined") {
  // jsdom's base64 functions are written in JavaScript and take seconds for the megabyte-sized
  // payloads the bridge carries; Node's implement the same standard natively, as a webview does.
  window.atob = nodeAtob;
  window.btoa = nodeBtoa;

  // jsdom draws nothing and complains on every getContext; canvases are checked in Chromium.
  HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;

  afterEach(() => {
    window.localStorage.clear();
    delete window.zelkDesktop;
  });
}

await loadAllTexts();
