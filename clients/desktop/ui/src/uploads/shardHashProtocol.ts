import { downloadBinary } from "../chain/http/binaryReader";
import type { ShardLocation } from "../downloads/codec";
import { shardHashAsync } from "./merkle";

// The messages between the page and a shard hashing worker: one shard per request, its bytes
// transferred there and back, so hashing a fetched shard copies nothing. The worker digests the
// leaves with the platform's SHA-256 (native, on the platform's own threads; the script's
// synchronous one where there is none), so the page's thread keeps neither the hashing nor the
// promise per 4096-byte leaf.
//
// A request may instead name where the shard is (a miner's address and the path of its shard
// route): the worker then fetches it as the gateway client does (one bounded GET under the same
// time limit), hashes it and hands the bytes over, so that neither the fetch nor the hashing
// runs on the page's thread. A later message of the same id with `cancel` aborts that fetch,
// whose reply then says so.

export interface ShardHashRequest {
  id: number;
  data?: Uint8Array;
  fetch?: ShardLocation;
  cancel?: boolean;
}

// Every reply hands the bytes back, a failure too, so the caller is never left without them.
export type ShardHashReply = { id: number; hash: string; data: Uint8Array } | { id: number; error: string; data: Uint8Array };

// A byte array, also one made in another realm (a message's arrays may be).
export function isByteArray(value: unknown): value is Uint8Array {
  return Object.prototype.toString.call(value) === "[object Uint8Array]";
}

// A plain (not shared) buffer, which can be transferred.
export function isPlainBuffer(value: unknown): value is ArrayBuffer {
  return Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

// Bytes that own the whole of a plain buffer, which can be moved to a worker as they are.
export function ownsWholeBuffer(bytes: Uint8Array): bytes is Uint8Array<ArrayBuffer> {
  return isPlainBuffer(bytes.buffer) && bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
}

export async function answerHashMessage(message: ShardHashRequest): Promise<{ reply: ShardHashReply; transfer: ArrayBuffer[] }> {
  const id = typeof message?.id === "number" ? message.id : -1;
  const data = isByteArray(message?.data) ? message.data : new Uint8Array(0);
  const transfer = isPlainBuffer(data.buffer) && data.byteLength > 0 ? [data.buffer] : [];
  try {
    return { reply: { id, hash: await shardHashAsync(data), data }, transfer };
  } catch (error) {
    return { reply: { id, error: error instanceof Error ? error.message : String(error), data }, transfer };
  }
}

function isLocation(value: unknown): value is ShardLocation {
  const v = value as Partial<ShardLocation> | null;
  return typeof v === "object" && v !== null && typeof v.base === "string" && typeof v.path === "string";
}

// The fetched shard and its hash; a failed fetch's reply carries its error and no bytes.
export async function answerFetchMessage(id: number, where: ShardLocation, signal: AbortSignal): Promise<{ reply: ShardHashReply; transfer: ArrayBuffer[] }> {
  try {
    const { bytes } = await downloadBinary(where.base, where.path, signal);
    return answerHashMessage({ id, data: bytes });
  } catch (error) {
    return { reply: { id, error: error instanceof Error ? error.message : String(error), data: new Uint8Array(0) }, transfer: [] };
  }
}

// What the worker needs of its global scope.
export interface ShardHashScope {
  onmessage: ((event: MessageEvent<ShardHashRequest>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

// Installs the worker's message handler; shards are hashed side by side and each reply goes out
// as its hash is done.
export function serveShardHashRequests(scope: ShardHashScope): void {
  const fetching = new Map<number, AbortController>();
  scope.onmessage = async (event) => {
    const message = event.data;
    const id = typeof message?.id === "number" ? message.id : -1;
    if (message?.cancel === true) return void fetching.get(id)?.abort();
    let answer: { reply: ShardHashReply; transfer: ArrayBuffer[] };
    if (isLocation(message?.fetch)) {
      const controller = new AbortController();
      fetching.set(id, controller);
      try {
        answer = await answerFetchMessage(id, message.fetch, controller.signal);
      } finally {
        fetching.delete(id);
      }
    } else {
      answer = await answerHashMessage(message);
    }
    const { reply, transfer } = answer;
    try {
      scope.postMessage(reply, transfer);
    } catch (error) {
      scope.postMessage({ id: reply.id, error: `shard hash worker could not send its reply: ${error instanceof Error ? error.message : String(error)}` }, []);
    }
  };
}
