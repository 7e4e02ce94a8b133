import { desktopBridge } from "../bridge/install";

export const BUNDLE_PIECE_BYTES = 8 * 1024 * 1024;

// Writes an upload bundle into the native upload store, 8 MiB at a time, and answers its native
// path; the empty text without the bridge or when any step fails (the bundle is then uploaded
// from memory only).
export async function persistUploadBundle(bytes: Uint8Array, fileName: string, pieceBytes: number = BUNDLE_PIECE_BYTES): Promise<string> {
  const uploads = desktopBridge()?.uploads;
  if (!uploads) return "";
  try {
    const begun = (await uploads.beginBundle(fileName)) as { path?: unknown } | null;
    const path = typeof begun?.path === "string" ? begun.path : "";
    if (path === "") return "";
    for (let offset = 0; offset < bytes.length; offset += pieceBytes) {
      await uploads.appendBundle(path, bytes.subarray(offset, offset + pieceBytes));
    }
    return path;
  } catch {
    return "";
  }
}
