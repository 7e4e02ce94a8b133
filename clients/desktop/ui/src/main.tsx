import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { installRendererErrorLogging } from "./bridge/errorLog";
import { installFakeShellWhenAsked } from "./bridge/fake";
import { installDesktopBridge } from "./bridge/install";
import { AppErrorBoundary } from "./shell/AppErrorBoundary";
import { copyLegacyKeys } from "./state/legacyKeys";

installFakeShellWhenAsked();
installDesktopBridge();
installRendererErrorLogging();
// Before anything reads or saves a document: an older release's data moves to the new keys.
copyLegacyKeys();

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <AppErrorBoundary>
        <App />
      </AppErrorBoundary>
    </StrictMode>,
  );
}
