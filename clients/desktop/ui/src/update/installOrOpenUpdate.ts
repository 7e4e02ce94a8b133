// Installing a found release: through the native installer when the record names this
// platform's installer and the bridge can install, else by opening the download page.
import type { UpdateRecord } from "./checkForUpdate";
import { UPDATE_DOWNLOAD_PAGE } from "./updateSettings";

export interface UpdateInstaller {
  installUpdate?: (url: string, sha256: string) => Promise<unknown>;
}

export type OpenWindow = (url: string, target: string) => unknown;

// True once the native installation has started; false when it failed (nothing is opened
// then) or the download page was opened instead.
export async function installOrOpenUpdateWith(update: UpdateRecord, bridge: UpdateInstaller | undefined, open: OpenWindow, downloadPage: string = UPDATE_DOWNLOAD_PAGE): Promise<boolean> {
  if (update.sha256 && bridge?.installUpdate) {
    try {
      await bridge.installUpdate(update.url, update.sha256);
      return true;
    } catch {
      return false;
    }
  }
  open(downloadPage, "_blank");
  return false;
}

export function installOrOpenUpdate(update: UpdateRecord): Promise<boolean> {
  return installOrOpenUpdateWith(update, window.zelkDesktop, (url, target) => window.open(url, target));
}
