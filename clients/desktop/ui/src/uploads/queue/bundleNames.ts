// Names of an upload bundle: the archive's file name and its entry names (the manifest's digest
// is in bundleDigest.ts).

export const BUNDLE_MANIFEST_ENTRY = "zelk-bundle.json";

// "zelk-bundle-" + the number of files + "-" + the stamp (ms since 1970) in base 36 + ".zip".
export function bundleFileName(count: number, stamp: number): string {
  return `zelk-bundle-${count}-${Math.trunc(stamp).toString(36).toLowerCase()}.zip`;
}

const BUNDLE_NAME = /^(?:zelk|ostrel)-bundle-(\d+)-([0-9a-z]+)\.zip$/i;

export function parseBundleFileName(name: string): { count: number; stamp: string } | undefined {
  const match = BUNDLE_NAME.exec(name.trim());
  if (!match) return undefined;
  const count = Number(match[1]);
  if (!Number.isSafeInteger(count) || count < 1) return undefined;
  return { count, stamp: match[2]!.toLowerCase() };
}

const KEPT = /^[\p{L}\p{N}._ -]$/u;

// The last part of a file's name with only letters and digits of any script, ".", "_", blank
// and "-" kept, judged one UTF-16 unit at a time (so characters outside the Basic Multilingual
// Plane go), trimmed; "file" when nothing is left. No directory part can survive it.
export function sanitizeBundleEntryName(name: string): string {
  const last = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
  let kept = "";
  for (let i = 0; i < last.length; i++) {
    const unit = last.charAt(i);
    if (KEPT.test(unit)) kept += unit;
  }
  kept = kept.trim();
  return kept === "" ? "file" : kept;
}

// The entry name of the file at `position` (counted from 1).
export function bundleEntryName(position: number, name: string): string {
  return `files/${String(position).padStart(3, "0")}-${sanitizeBundleEntryName(name)}`;
}
