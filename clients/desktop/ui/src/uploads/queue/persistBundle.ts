// Writes a finished bundle archive into the desktop client's bundle store, so that its upload
// can go on from the file after a restart.
import type { UploadsBridge } from "../../bridge/bridge";

export const BUNDLE_WRITE_CHUNK_BYTES = 8_388_608;

// The native bundle store: `beginBundle` creates an empty file named after the bundle and
// answers its path; `appendBundle` adds bytes at its end and answers the file's size.
export interface BundleStore {
  beginBundle(fileName: string): Promise<string>;
  appendBundle(path: string, bytes: Uint8Array): Promise<number>;
}

function answerField(answer: unknown, key: string): unknown {
  return answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>)[key] : undefined;
}

// The store over the desktop bridge's commands `uploads_begin_bundle` and
// `uploads_append_bundle`. A begin that names no path is a failure.
export function desktopBundleStore(uploads: Pick<UploadsBridge, "beginBundle" | "appendBundle">): BundleStore {
  return {
    async beginBundle(fileName) {
      const path = answerField(await uploads.beginBundle(fileName), "path");
      if (typeof path !== "string" || path === "") throw new Error("upload bundle store gave no path");
      return path;
    },
    async appendBundle(path, bytes) {
      const size = answerField(await uploads.appendBundle(path, bytes), "size");
      return typeof size === "number" && Number.isFinite(size) ? size : 0;
    },
  };
}

// Sends the archive in pieces of `chunkBytes`; answers the store's path and the size the last
// append reported (0 for an empty archive). A failure leaves a partial file, which the store's
// start-up clean-up removes after 7 days.
export async function persistBundle(
  archive: Blob,
  fileName: string,
  store: BundleStore,
  chunkBytes: number = BUNDLE_WRITE_CHUNK_BYTES,
): Promise<{ path: string; size: number }> {
  const step = Math.max(1, Math.trunc(chunkBytes));
  const path = await store.beginBundle(fileName);
  let size = 0;
  for (let offset = 0; offset < archive.size; offset += step) {
    const piece = new Uint8Array(await archive.slice(offset, offset + step).arrayBuffer());
    size = await store.appendBundle(path, piece);
  }
  return { path, size };
}
