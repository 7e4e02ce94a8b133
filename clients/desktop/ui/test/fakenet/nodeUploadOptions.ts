// What the end-to-end uploads against the node mode share: the run options of an owner who signs
// with its own key, and deterministic file bytes.
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { memorySessionStore } from "../../src/uploads/resumeRecords";
import type { UploadRunOptions } from "../../src/uploads/uploadRunOptions";

// The EVM chain id of zelk-testnet-v2's upload signatures.
export const EVM_CHAIN_ID = 62026;

// Options of an upload by the owner of `ownerKey` (owner, upload authorisation and master alike),
// with short retry and poll intervals for loopback.
export function nodeUploadOptions(ownerKey: string, extra: Partial<UploadRunOptions> = {}): Omit<UploadRunOptions, "fileName" | "dataShards" | "parityShards"> {
  return {
    master: privateKeyAddress(ownerKey),
    durationSeconds: 86_400,
    owner: { privateKey: ownerKey },
    uploadAuth: { privateKey: ownerKey, evmChainId: EVM_CHAIN_ID },
    sessionStore: memorySessionStore(),
    shardRetries: 1,
    retryBaseDelayMs: 50,
    finalizePollIntervalMs: 100,
    ...extra,
  };
}

// Deterministic file bytes, the same in the test process and the pages it drives.
export { seededBytes as bytesOf } from "../seededBytes";
