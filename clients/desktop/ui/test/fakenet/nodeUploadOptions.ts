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

// `size` bytes of a linear congruential sequence started at `seed`.
export function bytesOf(size: number, seed: number): Uint8Array {
  const out = new Uint8Array(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}
