import { type SegmentEncodeRequest, type SegmentEncodeResult, handleEncodeRequestAsync } from "./segmentEncode";

// The messages between the page and the segment encoding worker. Requests carry a positive `id`
// that the reply repeats; the worker keeps no state between messages and answers in arrival
// order. A success transfers the shards' buffers instead of copying them.

export type SegmentWorkerRequest = SegmentEncodeRequest & { id: number };

export type SegmentWorkerReply = { id: number; result: SegmentEncodeResult } | { id: number; error: string };

// The reply to one request and the buffers to transfer with it.
export async function answerEncodeMessage(message: SegmentWorkerRequest): Promise<{ reply: SegmentWorkerReply; transfer: ArrayBuffer[] }> {
  const { id, ...request } = message;
  try {
    const { result, transfer } = await handleEncodeRequestAsync(request);
    return { reply: { id, result }, transfer };
  } catch (error) {
    return { reply: { id, error: error instanceof Error ? error.message : String(error) }, transfer: [] };
  }
}
