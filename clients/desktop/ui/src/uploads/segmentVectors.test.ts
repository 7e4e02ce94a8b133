// The web segment encoder against testing/vectors/desktop_segments.json, whose outputs the C++
// side writes (testing/vectors/tests/desktop_segments_test.cc: OpenSSL's AES-256-GCM, the
// erasure library over ISA-L, the storage rules' Merkle root and uploadauth's digest). Every
// byte the web interface stores or signs must equal what the miners and the chain compute.
import { readVectorFile } from "../../test/vectors";
import { bytesToHexString, hexStringToBytes } from "../encoding/hex";
import { addressOfPrivateKey } from "../keys/curve";
import { decodeShards, encodeShards } from "./erasure";
import { merkleRoot, shardHash } from "./merkle";
import { decryptSegment, encryptSegment, initialSegmentChain, keyHashHex, segmentAAD, segmentChainNext, segmentNonce, segmentPlanHashHex } from "./segmentCrypto";
import { encodeSegmentSync } from "./segmentEncode";
import { segmentCountOf } from "./segmentSize";
import { type UploadMessage, signUploadAuthMessage, uploadDigest, uploadDomainSeparator, uploadStructHash } from "./uploadAuth";

interface SegmentOut {
  index: number;
  nonce?: string;
  aad?: string;
  chain_next?: string;
  stored: string;
  shards: string[];
  shard_hashes: string[];
  segment_root: string;
}

interface FileCase {
  name: string;
  private: boolean;
  data_key?: string;
  nonce_base?: string;
  segment_size: number;
  plaintext: string;
  key_hash?: string;
  plan_hash?: string;
  stored_segment_size: number;
  stored_file_size: number;
  segments: SegmentOut[];
  file_root: string;
}

interface SegmentCase {
  name: string;
  segment?: string;
  pattern_length?: number;
  shards?: string[];
  shard_hashes: string[];
  segment_root: string;
}

interface DigestCase {
  name: string;
  evm_chain_id: number;
  message: UploadMessage;
  private_key: string;
  domain_separator: string;
  struct_hash: string;
  digest: string;
  signature: string;
  signer: string;
}

interface SegmentVectors {
  files: FileCase[];
  segments: SegmentCase[];
  upload_digests: DigestCase[];
}

const vectors = readVectorFile<SegmentVectors>("desktop_segments.json");
const hex = bytesToHexString;
const pattern = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + Math.floor(i / 4096)) % 251);

describe("the shared segment vectors", () => {
  it.each(vectors.files.map((c) => [c.name, c] as const))("%s", async (_, c) => {
    const plain = hexStringToBytes(c.plaintext);
    const count = segmentCountOf(plain.length, c.segment_size);
    expect(c.segments).toHaveLength(count);
    let keyHash = "";
    let planHash = "";
    let chain = initialSegmentChain();
    const dataKey = c.private ? hexStringToBytes(c.data_key!) : new Uint8Array(0);
    const nonceBase = c.private ? hexStringToBytes(c.nonce_base!) : new Uint8Array(0);
    if (c.private) {
      keyHash = await keyHashHex(dataKey);
      planHash = await segmentPlanHashHex(keyHash, nonceBase, plain.length, c.segment_size, count);
      expect(keyHash).toBe(c.key_hash);
      expect(planHash).toBe(c.plan_hash);
    }
    const roots: string[] = [];
    let storedTotal = 0;
    for (let i = 0; i < count; i++) {
      const want = c.segments[i]!;
      const piece = plain.subarray(i * c.segment_size, Math.min((i + 1) * c.segment_size, plain.length));
      let stored: Uint8Array = piece;
      if (c.private) {
        expect(hex(await segmentNonce(dataKey, nonceBase, i))).toBe(want.nonce);
        expect(hex(segmentAAD(keyHash, i, planHash, chain))).toBe(want.aad);
        stored = await encryptSegment(piece, dataKey, nonceBase, keyHash, i, planHash, chain);
        // The C++ side's ciphertext opens here too.
        expect(hex(await decryptSegment(hexStringToBytes(want.stored), dataKey, nonceBase, keyHash, i, planHash, chain))).toBe(hex(piece));
        chain = await segmentChainNext(stored, i);
        expect(hex(chain)).toBe(want.chain_next);
      }
      storedTotal += stored.length;
      expect(hex(stored)).toBe(want.stored);
      const { shards, hashes } = encodeSegmentSync({ data: stored, dataShards: 4, parityShards: 2 });
      expect(shards.map(hex)).toEqual(want.shards);
      expect(hashes).toEqual(want.shard_hashes);
      const root = merkleRoot(hashes);
      expect(root).toBe(want.segment_root);
      roots.push(root);
    }
    expect(storedTotal).toBe(c.stored_file_size);
    expect(c.segment_size + (c.private ? 16 : 0)).toBe(c.stored_segment_size);
    expect(merkleRoot(roots)).toBe(c.file_root);
  });

  it.each(vectors.segments.map((c) => [c.name, c] as const))("%s", (_, c) => {
    const segment = c.segment !== undefined ? hexStringToBytes(c.segment) : pattern(c.pattern_length!);
    const shards = encodeShards(segment, 4, 2);
    if (c.shards) expect(shards.map(hex)).toEqual(c.shards);
    const hashes = shards.map((s) => shardHash(s));
    expect(hashes).toEqual(c.shard_hashes);
    expect(merkleRoot(hashes)).toBe(c.segment_root);
    // The shards the C++ side wrote decode back to the segment after losing any two.
    const theirs = c.shards ? c.shards.map(hexStringToBytes) : shards;
    for (let a = 0; a < 6; a++) {
      for (let b = a + 1; b < 6; b++) {
        const slots = theirs.map((s, i) => (i === a || i === b ? null : s));
        expect(hex(decodeShards(slots, 4, 2, segment.length)!), `lost ${a} and ${b}`).toBe(hex(segment));
      }
    }
  });

  it.each(vectors.upload_digests.map((c) => [c.name, c] as const))("Zelk Upload: %s", (_, c) => {
    expect("0x" + hex(uploadDomainSeparator(c.evm_chain_id))).toBe(c.domain_separator);
    expect("0x" + hex(uploadStructHash(c.message))).toBe(c.struct_hash);
    expect("0x" + hex(uploadDigest(c.message, c.evm_chain_id))).toBe(c.digest);
    const signed = signUploadAuthMessage(c.message, c.evm_chain_id, c.private_key);
    expect(signed.signature).toBe(c.signature);
    expect(addressOfPrivateKey(c.private_key.replace(/^0x/, ""))).toBe(c.signer);
  });
});
