// Writes a finished bundle archive into the desktop client's bundle store, so that its upload
// can go on from the file after a restart, and makes the archive the upload's source: from the
// store's file when the write succeeded, else from memory.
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
export async function persistBundle(archive: Blob, fileName: string, store: BundleStore, chunkBytes: number = BUNDLE_WRITE_CHUNK_BYTES): Promise<{ path: string; size: number }> {
  const step = Math.max(1, Math.trunc(chunkBytes));
  const path = await store.beginBundle(fileName);
  let size = 0;
  for (let offset = 0; offset < archive.size; offset += step) {
    const piece = new Uint8Array(await archive.slice(offset, offset + step).arrayBuffer());
    size = await store.appendBundle(path, piece);
  }
  return { path, size };
}

// The upload source of a built bundle, as the queue host takes it: the archive in memory in every
// case, and the store's file (owned by the queue, which removes it with the task) once written.
export interface BundleSource {
  name: string;
  size: number;
  blob: Blob;
  path?: string;
  owned: boolean;
}

// Writes the bundle into the store and gives its source. Without a store (outside the desktop
// client), or when the native write fails or leaves a file of another size than the archive,
// the bundle uploads from memory only: it cannot be resumed after a restart, but it is not lost
// with the write. A failed write's partial file is left to the store's start-up clean-up.
export async function bundleUploadSource(bundle: { blob: Blob; fileName: string }, store: BundleStore | null | undefined, chunkBytes: number = BUNDLE_WRITE_CHUNK_BYTES): Promise<BundleSource> {
  const inMemory: BundleSource = { name: bundle.fileName, size: bundle.blob.size, blob: bundle.blob, owned: false };
  if (!store) return inMemory;
  try {
    const written = await persistBundle(bundle.blob, bundle.fileName, store, chunkBytes);
    if (written.size !== bundle.blob.size) return inMemory;
    return { ...inMemory, path: written.path, owned: true };
  } catch {
    return inMemory;
  }
}
