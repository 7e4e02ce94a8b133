// The installer a release manifest names for this platform and processor.
import { UPDATE_DOWNLOAD_PAGE } from "./updateSettings";

export type UpdatePlatform = "win32" | "darwin" | "linux" | string;

export interface UpdateAsset {
  url: string;
  sha256: string;
}

// The manifest member naming the installer: "win", "mac_arm64", "mac_x64", "linux_x64" or
// "linux_arm64"; undefined for any other platform or processor.
export function updateAssetKey(platform: UpdatePlatform, arch: string): string | undefined {
  if (arch !== "x64" && arch !== "arm64") return undefined;
  if (platform === "darwin") return `mac_${arch}`;
  if (platform === "linux") return `linux_${arch}`;
  if (platform === "win32") return "win";
  return undefined;
}

// The installer's URL (resolved against the download page, normalised) and its digest in
// lower case, or null: no member for this platform, a digest that is not 64 hexadecimal
// digits, or a URL that is not HTTPS on the download page's own host and port.
export function resolveUpdateAsset(manifest: Record<string, unknown>, platform: UpdatePlatform, arch: string, downloadPage: string = UPDATE_DOWNLOAD_PAGE): UpdateAsset | null {
  const key = updateAssetKey(platform, arch);
  if (key === undefined) return null;
  const url = manifest[key];
  const sha256 = manifest[`${key}_sha256`];
  if (typeof url !== "string" || url === "" || typeof sha256 !== "string" || !/^[0-9a-fA-F]{64}$/.test(sha256)) return null;
  let resolved: URL;
  let page: URL;
  try {
    resolved = new URL(url, downloadPage);
    page = new URL(downloadPage);
  } catch {
    return null;
  }
  if (resolved.protocol !== "https:" || resolved.host !== page.host) return null;
  return { url: resolved.href, sha256: sha256.toLowerCase() };
}
