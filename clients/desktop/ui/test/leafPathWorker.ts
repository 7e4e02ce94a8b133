// The module worker of leafPaths.ts: answers with the SHA-256 the shard hashes take in a worker
// under the policy it was served with.
import { leafHashPath } from "../src/uploads/leafSha256";

self.postMessage(leafHashPath());
