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

// What the worker needs of its global scope.
export interface SegmentWorkerScope {
  onmessage: ((event: MessageEvent<SegmentWorkerRequest>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Installs the worker's message handler. Answers go out in arrival order: each message waits for
// the one before it. A reply that cannot be posted (a buffer that cannot be transferred, a
// reply that cannot be cloned) is replaced by an error reply for the same id, so that request
// fails, on the page's side, on its own, and the messages after it are still answered.
export function serveSegmentRequests(scope: SegmentWorkerScope): void {
  let previous: Promise<void> = Promise.resolve();
  scope.onmessage = (event) => {
    const message = event.data;
    previous = previous.then(async () => {
      const id = typeof message?.id === "number" ? message.id : -1;
      try {
        const { reply, transfer } = await answerEncodeMessage(message);
        scope.postMessage(reply, transfer);
      } catch (error) {
        try {
          scope.postMessage({ id, error: `segment worker could not send its reply: ${failureText(error)}` }, []);
        } catch {
          // Nothing more can reach the page about this request; the ones after it still do.
        }
      }
    });
  };
}
