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
    expect(view.host.querySelector("button")?.textContent).toBe("重新加载 / Reload");
    await vi.waitFor(() => expect(shell.calls.some((c) => c.command === "log_error")).toBe(true));
    const record = shell.calls.find((c) => c.command === "log_error")?.args.payload as Record<string, string>;
    expect(record.kind).toBe("render-failure");
    expect(record.message).toBe("page exploded");
    expect(record.componentStack).toContain("Broken");
    await view.unmount();
  });
});
