// The upload form a stored file shows: a bundle with its file count when known, the separate
// form, or none.
import { parseBundleFileName } from "../uploads/queue/bundleNames";

export interface AssetFormInfo {
  form: string;
  count?: number;
}

export function assetFormInfo(asset: { uploadForm?: unknown; bundleFiles?: unknown; fileName?: unknown }): AssetFormInfo | null {
  const name = typeof asset.fileName === "string" ? asset.fileName : "";
  const fromName = parseBundleFileName(name)?.count;
  const form = typeof asset.uploadForm === "string" ? asset.uploadForm : "";
  if (form === "bundle") {
    const count = Array.isArray(asset.bundleFiles) && asset.bundleFiles.length > 0 ? asset.bundleFiles.length : fromName;
    return count === undefined ? { form } : { form, count };
  }
  if (form !== "") return { form };
  return fromName === undefined ? null : { form: "bundle", count: fromName };
}
