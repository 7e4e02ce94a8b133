// CRC-32 as ZIP uses it (reflected polynomial 0xEDB88320, inverted before and after), by a
// 256-entry table and resumable: pass the CRC of the bytes before to continue over more.
import { abortError } from "../../lib/async";

export const CRC_CHUNK_BYTES = 1_048_576;

export const CRC_TABLE: Uint32Array = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function bundleCrc32(bytes: Uint8Array, previous = 0): number {
  let crc = (previous ^ 0xffffffff) >>> 0;
  for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]!) & 0xff]! ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

// The CRC of a file read in 1 MiB pieces, so the file is never held whole; the signal is looked
// at before every piece.
export async function crcOfFile(file: Blob, signal?: AbortSignal): Promise<number> {
  let crc = 0;
  for (let offset = 0; offset < file.size; offset += CRC_CHUNK_BYTES) {
    if (signal?.aborted) throw abortError("aborted");
    const piece = new Uint8Array(await file.slice(offset, offset + CRC_CHUNK_BYTES).arrayBuffer());
    crc = bundleCrc32(piece, crc);
  }
  if (signal?.aborted) throw abortError("aborted");
  return crc;
}
