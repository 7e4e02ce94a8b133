// The segment encoding worker: a module worker started by segmentEncoder.ts from the same
// directory as the page's script. It encodes and hashes one segment per message, off the page's
// thread.
import { type SegmentWorkerRequest, answerEncodeMessage } from "./segmentWorkerProtocol";

interface WorkerScope {
  onmessage: ((event: MessageEvent<SegmentWorkerRequest>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;

// Answers go out in arrival order: each message waits for the one before it.
let previous: Promise<void> = Promise.resolve();

scope.onmessage = (event) => {
  previous = previous
    .then(() => answerEncodeMessage(event.data))
    .then(({ reply, transfer }) => scope.postMessage(reply, transfer));
};
