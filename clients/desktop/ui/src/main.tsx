import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { installRendererErrorLogging } from "./bridge/errorLog";
import { installFakeShellWhenAsked } from "./bridge/fake";
import { installDesktopBridge } from "./bridge/install";
import { AppErrorBoundary } from "./shell/AppErrorBoundary";
import { prepareKeptState } from "./state/keptState";
import { copyLegacyKeys } from "./state/legacyKeys";

installFakeShellWhenAsked();
installDesktopBridge();
installRendererErrorLogging();
// Before anything reads or saves a document: an older release's data moves to the new keys.
copyLegacyKeys();

// Then, before anything reads the state, lost or unreadable storage is restored from the copy
// the native side keeps (prepareKeptState never fails and waits a few seconds at most).
const container = document.getElementById("root");
if (container) {
  void prepareKeptState().then(() => {
    createRoot(container).render(
      <StrictMode>
        <AppErrorBoundary>
          <App />
        </AppErrorBoundary>
      </StrictMode>,
    );
  });
}
