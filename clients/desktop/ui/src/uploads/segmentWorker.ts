// The segment encoding worker: a module worker started by segmentEncoder.ts from the same
// directory as the page's script. It encodes and hashes one segment per message, off the page's
// thread.
import { type SegmentWorkerScope, serveSegmentRequests } from "./segmentWorkerProtocol";

serveSegmentRequests(self as unknown as SegmentWorkerScope);
