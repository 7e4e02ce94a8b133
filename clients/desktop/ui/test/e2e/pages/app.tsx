// The whole interface as the desktop window shows it, on the fake shell (opened with
// "?bridge=fake"): the root's store is built here so that the test can record what a flow would
// (a notification) through `window.__app`, and send native events through `window.__shell`.
import "../../../src/styles/index.css";
import { createRoot } from "react-dom/client";
import { App } from "../../../src/app/App";
import { bootApp } from "../../../src/app/boot";
import type { AppContextValue } from "../../../src/app/store/context";
import { type FakeShell, installFakeShellWhenAsked } from "../../../src/bridge/fake";
import { installDesktopBridge } from "../../../src/bridge/install";
import { loadAllTexts } from "../../loadAllTexts";

declare global {
  interface Window {
    __app: AppContextValue;
    __shell: FakeShell | null;
    // The test's native signer, when it gives one: the wallet's key stays in the test process,
    // as it stays in the native signer of the desktop.
    __e2eSigner?: (command: string, args: Record<string, unknown>) => Promise<unknown>;
    // The test's native mining side, when it gives one: the commands that start and watch real
    // miner programs run in the test process, as they run in the desktop's native side.
    __e2eMining?: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  }
}

const SIGNER_COMMANDS = ["signer_unlock", "signer_public_key", "signer_sign_digest", "signer_vault_key", "signer_encryption_public_key", "signer_ecdh_shared_secret"] as const;

window.__shell = installFakeShellWhenAsked();
const signer = window.__e2eSigner;
if (window.__shell && signer) {
  for (const command of SIGNER_COMMANDS) window.__shell.handle(command, (args) => signer(command, args as Record<string, unknown>));
}
const MINING_COMMANDS = [
  "mining_start",
  "mining_stop",
  "mining_status",
  "mining_cleanup_status",
  "mining_start_cleanup",
  "mining_stop_cleanup",
  "mining_data_dir_info",
  "disk_free_space",
  "notify",
] as const;
const mining = window.__e2eMining;
if (window.__shell && mining) {
  for (const command of MINING_COMMANDS) window.__shell.handle(command, (args) => mining(command, args as Record<string, unknown>));
}
installDesktopBridge();
await loadAllTexts();
window.__app = bootApp();
const root = document.getElementById("root");
if (root) createRoot(root).render(<App context={window.__app} />);
const ready = () => {
  if (document.querySelector("[data-testid=app-root]")) document.title = "ready";
  else requestAnimationFrame(ready);
};
ready();
