import { useFakeBridge } from "../testing/fakeBridge";
import { installRendererErrorLogging, logRendererError } from "./errorLog";

installRendererErrorLogging();

function loggedPayloads(shell: ReturnType<typeof useFakeBridge>) {
  return shell.calls.filter((c) => c.command === "log_error").map((c) => c.args.payload);
}

describe("renderer error logging", () => {
  it("sends window errors with their place", async () => {
    const shell = useFakeBridge();
    const error = new Error("boom");
    window.dispatchEvent(new ErrorEvent("error", { message: "Uncaught Error: boom", error, filename: "app.js", lineno: 12 }));
    await vi.waitFor(() => expect(loggedPayloads(shell)).toHaveLength(1));
    expect(loggedPayloads(shell)[0]).toEqual({ kind: "window-error", message: "Uncaught Error: boom", stack: error.stack, source: "app.js", line: 12 });
  });

  it.each([
    ["an error", new Error("lost"), "lost"],
    ["a text", "plain reason", "plain reason"],
    ["nothing", undefined, ""],
  ])("sends unhandled rejections of %s", async (_name, reason, message) => {
    const shell = useFakeBridge();
    const event = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.defineProperty(event, "reason", { value: reason });
    window.dispatchEvent(event);
    await vi.waitFor(() => expect(loggedPayloads(shell)).toHaveLength(1));
    expect(loggedPayloads(shell)[0]).toMatchObject({ kind: "unhandledrejection", message });
  });

  it.each([
    ["without a bridge", null],
    [
      "when the native side refuses",
      {
        log_error: () => {
          throw "disk full";
        },
      },
    ],
  ] as const)("never throws %s", async (_name, handlers) => {
    if (handlers) useFakeBridge(handlers);
    expect(() => logRendererError({ kind: "window-error", message: "m" })).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
  });
});
