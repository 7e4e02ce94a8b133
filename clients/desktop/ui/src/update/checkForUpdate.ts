// The page's half of an update: fetch the signed release manifest, verify it, and offer the
// release only when it is newer than the running one. Everything that goes wrong is "no update".
// The signature's check, with its curve, is a chunk of its own, loaded once a manifest has come:
// a check that finds no release host (offline, the usual case at start) never loads it.
import { type FetchLike, exchange } from "../chain/http/exchange";
import { compareVersions } from "./compareVersions";
import { resolveUpdateAsset, type UpdatePlatform } from "./updateAsset";
import { UPDATE_DOWNLOAD_PAGE, UPDATE_MANIFEST_TIMEOUT_MS, UPDATE_MANIFEST_URL, UPDATE_SIGNING_ADDRESS } from "./updateSettings";

// A release newer than the running one. With `sha256` the installer at `url` is this
// platform's; without it `url` is the download page.
export interface UpdateRecord {
  version: string;
  notes: string;
  url: string;
  sha256?: string;
}

// Settings a test replaces: the release host's URLs, its signer and the request facility.
export interface UpdateCheckOptions {
  manifestUrl?: string;
  downloadPage?: string;
  signer?: string;
  timeoutMs?: number;
  fetchImpl?: FetchLike;
}

export async function checkForUpdate(runningVersion: string, platform: UpdatePlatform, arch: string, language: string, options: UpdateCheckOptions = {}): Promise<UpdateRecord | null> {
  if (runningVersion === "") return null;
  const downloadPage = options.downloadPage ?? UPDATE_DOWNLOAD_PAGE;
  try {
    const text = await exchange(
      options.manifestUrl ?? UPDATE_MANIFEST_URL,
      { cache: "no-store" },
      { timeoutMs: options.timeoutMs ?? UPDATE_MANIFEST_TIMEOUT_MS, fetchImpl: options.fetchImpl },
      async (response) => (response.ok ? await response.text() : null),
    );
    if (text === null) return null;
    const manifest: unknown = JSON.parse(text);
    const { verifyManifestSignature } = await import("./manifestSignature");
    if (!verifyManifestSignature(manifest, options.signer ?? UPDATE_SIGNING_ADDRESS)) return null;
    const signed = manifest as Record<string, unknown>;
    const version = signed.version;
    // A genuine manifest of this release or an older one, served again, is no update.
    if (typeof version !== "string" || version === "" || compareVersions(version, runningVersion) <= 0) return null;
    const notes = textOf(language === "zh" ? signed.notes : (signed.notesEn ?? signed.notes));
    const asset = resolveUpdateAsset(signed, platform, arch, downloadPage);
    return asset ? { version, notes, url: asset.url, sha256: asset.sha256 } : { version, notes, url: downloadPage };
  } catch {
    return null;
  }
}

function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}
