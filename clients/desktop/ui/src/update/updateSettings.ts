// Where releases come from and who signs them: deployment settings fixed when the interface is
// built (VITE_ZELK_RELEASE_HOST and VITE_ZELK_UPDATE_SIGNER_ADDRESS, which the desktop build
// passes from its ZELK_RELEASE_HOST and ZELK_UPDATE_SIGNER_ADDRESS, so both halves of an update
// agree). The signer is an account address, the public half only; a build without one finds
// no update, since no manifest can verify.
import { testModeReleaseHost } from "../bridge/testMode";

const env = import.meta.env as Record<string, string | undefined>;

export const RELEASE_HOST = env.VITE_ZELK_RELEASE_HOST || "releases.zelk.network";
export const UPDATE_MANIFEST_URL = `https://${RELEASE_HOST}/desktop/version.json`;
export const UPDATE_DOWNLOAD_PAGE = `https://${RELEASE_HOST}/desktop/`;
export const UPDATE_SIGNING_ADDRESS = env.VITE_ZELK_UPDATE_SIGNER_ADDRESS || "";
export const UPDATE_MANIFEST_TIMEOUT_MS = 10_000;

export interface ReleaseSettings {
  manifestUrl: string;
  downloadPage: string;
  signer: string;
}

// The release host a check asks: this build's, or the one a shell in test mode names.
export function releaseSettings(): ReleaseSettings {
  return testModeReleaseHost() ?? { manifestUrl: UPDATE_MANIFEST_URL, downloadPage: UPDATE_DOWNLOAD_PAGE, signer: UPDATE_SIGNING_ADDRESS };
}
