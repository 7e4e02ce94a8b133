// Gives back at once the memory of byte arrays that nothing else holds. A buffer left to the
// page's collector stays allocated until a collection runs, which during a fast transfer comes
// far too late: a 256 MiB download turned over its whole size in shard buffers in seconds, and
// the page's process grew by most of it. Detaching a buffer (a transfer to an empty one) frees
// its memory there and then; every view of it then reads as empty, so only a caller that made
// or was handed the arrays, and knows no one else still reads them, may release them.

// A plain buffer of this realm or another (a message's), not shared and not yet detached.
function detachable(buffer: ArrayBufferLike): buffer is ArrayBuffer {
  return Object.prototype.toString.call(buffer) === "[object ArrayBuffer]" && buffer.byteLength > 0;
}

interface WithTransfer {
  transfer?: (newLength?: number) => ArrayBuffer;
}

function detach(buffer: ArrayBuffer): void {
  try {
    const transfer = (buffer as WithTransfer).transfer;
    if (typeof transfer === "function") transfer.call(buffer, 0);
    // Where buffers cannot be transferred in place, moving one into a clone detaches it all the
    // same; the clone is dropped at once.
    else structuredClone(buffer, { transfer: [buffer] });
  } catch {
    // A buffer that cannot be detached (a WebAssembly memory's) stays as it is, to the collector.
  }
}

// Detaches the buffer of each array in `arrays` that spans the whole of it (null entries
// skipped). An array that is a view of part of a buffer is left alone: the rest of that buffer
// may be other arrays' (a pool's, as Node's small buffers are), so it is released, if at all,
// through the array that spans it.
export function releaseBuffers(arrays: Iterable<Uint8Array | null | undefined>): void {
  for (const bytes of arrays) {
    if (!bytes) continue;
    const buffer = bytes.buffer;
    if (!detachable(buffer) || bytes.byteOffset !== 0 || bytes.byteLength !== buffer.byteLength) continue;
    detach(buffer);
  }
}
