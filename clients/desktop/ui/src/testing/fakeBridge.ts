import { buildDesktopBridge } from "../bridge/bridge";
import type { FakeHandlers } from "../bridge/fake";
import { createFakeShell } from "../bridge/fake";

// Puts a bridge over a fresh fake shell on the page, as the shell would; the test setup takes
// it away again after each test.
export function useFakeBridge(handlers: FakeHandlers = {}) {
  const shell = createFakeShell(handlers);
  window.zelkDesktop = buildDesktopBridge(shell.channel, "Linux x86_64");
  return shell;
}

// Names of the commands the shell received, in order.
export function commandsSent(shell: ReturnType<typeof useFakeBridge>): string[] {
  return shell.calls.map((call) => call.command);
}
