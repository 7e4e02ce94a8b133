// The web interface's segment format, recomputed with node:crypto (AES-256-GCM, HMAC-SHA-256,
// SHA-256), ethers 6 (the "Zelk Upload" EIP-712 digest, signatures, addresses) and a
// Reed-Solomon 4+2 encoder written out here from the field's definition (bit-wise
// multiplication modulo 0x11D, the Vandermonde matrix made systematic), so that neither ISA-L
// nor the web encoder checks itself.
//
//   node desktop_segments.mjs [FILE]   checks every output of FILE
//
// FILE defaults to testing/vectors/desktop_segments.json, whose outputs the C++ test
// testing/vectors/tests/desktop_segments_test.cc writes. Run by ctest as
// desktop_segments_crosscheck.
import { createCipheriv, createHash, createHmac } from "node:crypto";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { SigningKey, TypedDataEncoder, computeAddress } from "ethers";
import { UPLOAD_FIELDS } from "./storage_typed_data.mjs";
import { runSections } from "./vector_sections.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const path = process.argv[2] ?? join(here, "..", "..", "vectors", "desktop_segments.json");

const sha = (...parts) => {
  const h = createHash("sha256");
  for (const p of parts) h.update(p);
  return h.digest();
};
const u64 = (v) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(BigInt(v));
  return b;
};

// The shard hash: SHA-256 of 4096-byte leaves, parents over the two children's hex texts.
function root(hashes) {
  if (hashes.length === 0) return sha(Buffer.alloc(0)).toString("hex");
  let level = hashes;
  while (level.length > 1) {
    const next = [];
    for (let i = 0; i < level.length; i += 2) next.push(sha(level[i] + (level[i + 1] ?? level[i])).toString("hex"));
    level = next;
  }
  return level[0];
}
function shardHash(shard) {
  const leaves = [];
  for (let at = 0; at < shard.length; at += 4096) leaves.push(sha(shard.subarray(at, at + 4096)).toString("hex"));
  return root(leaves.length ? leaves : [sha(Buffer.alloc(0)).toString("hex")]);
}

// GF(2^8) by shifts and XORs.
function mul(a, b) {
  let p = 0;
  for (let i = 0; i < 8; i++) if (b & (1 << i)) p ^= a << i;
  for (let bit = 15; bit >= 8; bit--) if (p & (1 << bit)) p ^= 0x11d << (bit - 8);
  return p;
}
const pow = (a, n) => (n === 0 ? 1 : mul(a, pow(a, n - 1)));
const inv = (a) => {
  for (let x = 1; x < 256; x++) if (mul(a, x) === 1) return x;
  throw new Error("no inverse");
};
function invert(m) {
  const n = m.length;
  const a = m.map((r) => [...r]);
  const b = m.map((_, i) => m.map((__, j) => (i === j ? 1 : 0)));
  for (let c = 0; c < n; c++) {
    const p = a.findIndex((r, i) => i >= c && r[c] !== 0);
    [a[c], a[p]] = [a[p], a[c]];
    [b[c], b[p]] = [b[p], b[c]];
    const s = inv(a[c][c]);
    a[c] = a[c].map((v) => mul(v, s));
    b[c] = b[c].map((v) => mul(v, s));
    for (let r = 0; r < n; r++) {
      const f = a[r][c];
      if (r === c || f === 0) continue;
      a[r] = a[r].map((v, j) => v ^ mul(f, a[c][j]));
      b[r] = b[r].map((v, j) => v ^ mul(f, b[c][j]));
    }
  }
  return b;
}
const V = [0, 1, 2, 3, 4, 5].map((r) => [0, 1, 2, 3].map((c) => pow(r, c)));
const TOP = invert(V.slice(0, 4));
const GEN = V.map((row) => [0, 1, 2, 3].map((c) => row.reduce((acc, v, j) => acc ^ mul(v, TOP[j][c]), 0)));
const MUL = GEN.slice(4).map((row) => row.map((c) => Uint8Array.from({ length: 256 }, (_, x) => mul(c, x))));

function shards(segment) {
  const len = Math.ceil(segment.length / 4);
  const data = [0, 1, 2, 3].map((i) => {
    const s = Buffer.alloc(len);
    segment.copy(s, 0, i * len, Math.min((i + 1) * len, segment.length));
    return s;
  });
  const parity = MUL.map((tables) => {
    const p = Buffer.alloc(len);
    for (let b = 0; b < len; b++) p[b] = tables[0][data[0][b]] ^ tables[1][data[1][b]] ^ tables[2][data[2][b]] ^ tables[3][data[3][b]];
    return p;
  });
  return [...data, ...parity];
}

function plan(stored) {
  const all = shards(stored);
  const shard_hashes = all.map(shardHash);
  return { shards: all.map((s) => s.toString("hex")), shard_hashes, segment_root: root(shard_hashes) };
}

const LABEL = "AES-256-GCM/segment-v2";

const SECTIONS = {
  files: {
    inputs: ["name", "private", "data_key", "nonce_base", "segment_size", "plaintext"],
    compute(e) {
      const plain = Buffer.from(e.plaintext, "hex");
      const count = Math.max(1, Math.ceil(plain.length / e.segment_size));
      const key = e.private ? Buffer.from(e.data_key, "hex") : null;
      const base = e.private ? Buffer.from(e.nonce_base, "hex") : null;
      const keyHash = e.private ? sha(key).toString("hex") : "";
      const planHash = e.private
        ? sha(`AES-256-GCM/plan-v2:${keyHash}:`, base, u64(plain.length), u64(e.segment_size), u64(count)).toString("hex")
        : "";
      let chain = Buffer.alloc(32);
      let storedTotal = 0;
      const segments = [];
      for (let i = 0; i < count; i++) {
        const piece = plain.subarray(i * e.segment_size, Math.min((i + 1) * e.segment_size, plain.length));
        const out = { index: i };
        let stored = piece;
        if (e.private) {
          const nonce = createHmac("sha256", key).update(LABEL).update(base).update(u64(i)).digest().subarray(0, 12);
          const aad = Buffer.concat([Buffer.from(`${LABEL}:${keyHash}:${planHash}:`), u64(i), chain]);
          const cipher = createCipheriv("aes-256-gcm", key, nonce);
          cipher.setAAD(aad);
          stored = Buffer.concat([cipher.update(piece), cipher.final(), cipher.getAuthTag()]);
          chain = sha(stored, u64(i));
          Object.assign(out, { nonce: nonce.toString("hex"), aad: aad.toString("hex"), chain_next: chain.toString("hex") });
        }
        storedTotal += stored.length;
        segments.push({ ...out, stored: stored.toString("hex"), ...plan(stored) });
      }
      const result = {};
      if (e.private) Object.assign(result, { key_hash: keyHash, plan_hash: planHash });
      return {
        ...result,
        stored_segment_size: e.segment_size + (e.private ? 16 : 0),
        stored_file_size: storedTotal,
        segments,
        file_root: root(segments.map((s) => s.segment_root)),
      };
    },
  },
  segments: {
    inputs: ["name", "segment", "pattern_length"],
    compute(e) {
      const segment =
        e.segment !== undefined
          ? Buffer.from(e.segment, "hex")
          : Buffer.from(Uint8Array.from({ length: e.pattern_length }, (_, i) => (i * 31 + Math.floor(i / 4096)) % 251));
      const p = plan(segment);
      return e.segment !== undefined ? p : { shard_hashes: p.shard_hashes, segment_root: p.segment_root };
    },
  },
  upload_digests: {
    inputs: ["name", "evm_chain_id", "message", "private_key"],
    compute(e) {
      const m = e.message;
      const domain = { name: "Zelk Upload", version: "1", chainId: e.evm_chain_id, verifyingContract: "0x0000000000000000000000000000000000000A03" };
      const types = { Upload: UPLOAD_FIELDS };
      const hex32 = (t) => "0x" + t.replace(/^intent_/, "").replace(/^0[xX]/, "").toLowerCase();
      const value = {
        intentId: hex32(m.intentId),
        shardHash: hex32(m.shardHash),
        shardSize: BigInt(m.shardSize),
        miner: "0x" + m.miner.replace(/^0[xX]/, "").toLowerCase(),
        nonce: BigInt(m.nonce),
        expiry: BigInt(m.expiry),
      };
      const digest = TypedDataEncoder.hash(domain, types, value);
      const key = "0x" + e.private_key.replace(/^0x/, "");
      const sig = new SigningKey(key).sign(digest);
      return {
        domain_separator: TypedDataEncoder.hashDomain(domain),
        struct_hash: TypedDataEncoder.from(types).hash(value),
        digest,
        signature: "0x" + sig.r.slice(2) + sig.s.slice(2) + sig.v.toString(16),
        signer: computeAddress(key).toLowerCase(),
      };
    },
  },
};

runSections(path, false, SECTIONS);
