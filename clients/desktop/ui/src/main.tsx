import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { bootApp } from "./app/boot";
import { selectLocale, wantedLocale } from "./app/store/selectors";
import { installRendererErrorLogging } from "./bridge/errorLog";
import { fakeShellAsked } from "./bridge/fakeAsked";
import { installDesktopBridge } from "./bridge/install";
import { AppErrorBoundary } from "./shell/AppErrorBoundary";
import { prepareKeptState } from "./state/keptState";
import { whenFacesLoaded } from "./lib/facesLoaded";
import { copyLegacyKeys } from "./state/legacyKeys";
import { loadState } from "./state/loadState";
import { documentLanguage, resolveLocale, systemLanguages } from "./texts/translate";
import { loadedTextLocales, loadTexts } from "./texts/translations";

async function start(container: HTMLElement) {
  // The fake shell of a browser opened with "?bridge=fake" is a chunk of its own.
  if (fakeShellAsked()) (await import("./bridge/fake")).installFakeShellWhenAsked();
  installDesktopBridge();
  installRendererErrorLogging();
  // Before anything reads or saves a document: an older release's data moves to the new keys.
  copyLegacyKeys();

  // The texts of the language stored now load while lost or unreadable storage is restored from
  // the copy the native side keeps (prepareKeptState never fails and waits a few seconds at
  // most); the state read after it decides which texts the first frame shows. The store's first
  // state is made once they are here: it writes some of them (the name a new wallet is offered).
  const early = loadTexts(resolveLocale(loadState().language, systemLanguages())).catch(() => {});
  // The faces load meanwhile too: the first frame is laid out once, in them.
  const faces = whenFacesLoaded();
  await prepareKeptState();
  await early;
  const context = bootApp();
  await loadTexts(wantedLocale(context.store.getState())).catch(() => {});
  context.actions.patch({ textLocales: loadedTextLocales() });
  await faces;
  // The first frame is laid out in the language it shows: the entry page names one in advance,
  // and a frame laid out in the other would be styled again after its paint.
  document.documentElement.lang = documentLanguage(selectLocale(context.store.getState()));
  createRoot(container).render(
    <StrictMode>
      <AppErrorBoundary>
        <App context={context} />
      </AppErrorBoundary>
    </StrictMode>,
  );
}

const container = document.getElementById("root");
if (container) void start(container);
