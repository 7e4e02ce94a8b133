// A segment format for planning tests: the format's own Merkle root, and stand-ins for the
// cipher, the chain and the erasure code that are deterministic and record how they were called.
import { sha256 } from "@noble/hashes/sha2";
import { bytesToHexString } from "../encoding/hex";
import { concatBytes as join } from "../keys/keyBytes";
import { merkleRoot, sha256HexSync } from "../uploads/merkle";
import type { PlanSegmentFormat } from "../uploads/uploadPlan";

const text = new TextEncoder();

function u64(n: number): Uint8Array {
  const out = new Uint8Array(8);
  new DataView(out.buffer).setBigUint64(0, BigInt(n));
  return out;
}

export interface RecordingFormat extends PlanSegmentFormat {
  encrypted: Array<{ index: number; previousChain: string; planHash: string; length: number }>;
  planHashes: Array<[string, number, number, number]>;
}

export function recordingFormat(): RecordingFormat {
  const f: RecordingFormat = {
    encrypted: [],
    planHashes: [],
    segmentSizeMib: [4, 8, 16, 32, 64],
    merkleRoot,
    segmentPlanHashHex: async (keyHash, nonceBase, fileSize, segmentSize, count) => {
      f.planHashes.push([keyHash, fileSize, segmentSize, count]);
      return sha256HexSync(join(text.encode(`plan:${keyHash}:`), nonceBase, u64(fileSize), u64(segmentSize), u64(count)));
    },
    encryptSegment: async (plain, dataKey, _nonceBase, _keyHash, index, planHash, previousChain) => {
      f.encrypted.push({ index, previousChain: bytesToHexString(previousChain), planHash, length: plain.length });
      const out = new Uint8Array(plain.length + 16);
      for (let i = 0; i < plain.length; i++) out[i] = plain[i]! ^ dataKey[i % 32]! ^ index;
      out.set(sha256(join(previousChain, u64(index))).subarray(0, 16), plain.length);
      return out;
    },
    segmentChainNext: async (stored, index) => sha256(join(stored, u64(index))),
    // A turn of the event loop before each shard hash, as a real encoder's worker answers in
    // turns: planning a large file from memory is otherwise one long run of promise
    // continuations, which starves the test runner's own messages on a loaded machine.
    encodeSegment: async ({ data }) => {
      const hashes: string[] = [];
      for (let s = 0; s < 6; s++) {
        await new Promise((resolve) => setImmediate(resolve));
        hashes.push(sha256HexSync(join(data, u64(s))));
      }
      return { hashes };
    },
  };
  return f;
}
