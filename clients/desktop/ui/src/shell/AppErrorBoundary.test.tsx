import { render } from "../../test/render";
import { createFakeShell } from "../bridge/fake";
import { installDesktopBridge } from "../bridge/install";
import { AppErrorBoundary } from "./AppErrorBoundary";

function Broken(): never {
  throw new Error("page exploded");
}

describe("AppErrorBoundary", () => {
  it("replaces a failed tree with the fallback page and logs the failure", async () => {
    const shell = createFakeShell();
    window.__ZELK_IPC__ = shell.channel;
    installDesktopBridge();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const view = await render(
      <AppErrorBoundary>
        <Broken />
      </AppErrorBoundary>,
    );
    expect(view.host.querySelector("h1")?.textContent).toBe("界面出错了 / Something went wrong");
    expect(view.host.querySelector("pre")?.textContent).toBe("page exploded");
    const reload = view.host.querySelector("button");
    expect(reload?.textContent).toBe("重新加载 / Reload");
    // The page brings its own look: no style sheet rule (which may be what failed) draws the
    // button, so it carries its colours, padding and rounding itself.
    expect(reload?.className).toBe("");
    expect(reload?.style.backgroundColor).not.toBe("");
    expect(reload?.style.color).not.toBe("");
    expect(reload?.style.padding).not.toBe("");
    expect(reload?.style.borderRadius).not.toBe("");
    expect(reload?.style.cursor).toBe("pointer");
    await vi.waitFor(() => expect(shell.calls.some((c) => c.command === "log_error")).toBe(true));
    const record = shell.calls.find((c) => c.command === "log_error")?.args.payload as Record<string, string>;
    expect(record.kind).toBe("render-failure");
    expect(record.message).toBe("page exploded");
    expect(record.componentStack).toContain("Broken");
    await view.unmount();
  });
});
