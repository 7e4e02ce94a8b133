// Segment bytes their maker has given up: a reader's fresh buffer of one segment, which nothing
// else holds. The encoder moves such a buffer to its worker as it is, without the copy a
// caller's own bytes need (on the page's thread, a few milliseconds per 16 MiB, more on fresh
// pages), and reads the segment again should the worker fail after taking it.

import { ownsWholeBuffer } from "./shardHashProtocol";

export type SegmentReread = () => Promise<Uint8Array>;

const handedOver = new WeakMap<ArrayBufferLike, SegmentReread>();

// Marks `bytes` as given up, when they are a whole buffer of their own; `reread` gives the same
// segment again. The caller must not read `bytes` after passing them to the encoder.
export function handOverSegment<T extends Uint8Array>(bytes: T, reread: SegmentReread): T {
  if (ownsWholeBuffer(bytes) && bytes.byteLength > 0) handedOver.set(bytes.buffer, reread);
  return bytes;
}

// The way to read `bytes` again when they were handed over (and still are whole), taking the
// mark: a buffer moves once.
export function takeHandedOver(bytes: Uint8Array): SegmentReread | undefined {
  const reread = handedOver.get(bytes.buffer);
  handedOver.delete(bytes.buffer);
  if (!reread || !ownsWholeBuffer(bytes) || bytes.byteLength === 0) return undefined;
  return reread;
}
