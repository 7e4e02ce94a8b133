// Installing a found release: through the native installer when the record names this
// platform's installer and the bridge can install, else by opening the download page.
import type { UpdateRecord } from "./checkForUpdate";
import { releaseSettings } from "./updateSettings";

export interface UpdateInstaller {
  installUpdate?: (url: string, sha256: string) => Promise<unknown>;
}

export type OpenWindow = (url: string, target: string) => unknown;

// What an installation came to: the installer was handed to the system (its file's path, as
// the native side names it); the download page was opened instead; or the native side failed,
// with its reason (nothing is opened then).
export type UpdateInstallOutcome = { state: "installed"; path: string } | { state: "opened" } | { state: "failed"; reason: string };

function reasonOf(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return text.trim();
}

export async function installOrOpenUpdateWith(
  update: Pick<UpdateRecord, "url" | "sha256">,
  bridge: UpdateInstaller | undefined,
  open: OpenWindow,
  downloadPage: string = releaseSettings().downloadPage,
): Promise<UpdateInstallOutcome> {
  if (update.sha256 && bridge?.installUpdate) {
    try {
      const answer = (await bridge.installUpdate(update.url, update.sha256)) as { path?: unknown } | null;
      return { state: "installed", path: typeof answer?.path === "string" ? answer.path : "" };
    } catch (error) {
      return { state: "failed", reason: reasonOf(error) };
    }
  }
  open(downloadPage, "_blank");
  return { state: "opened" };
}
