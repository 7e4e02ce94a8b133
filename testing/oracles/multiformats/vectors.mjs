// Computes every vector of testing/vectors/multiformats.json with independent
// implementations: @scure/base (bech32, base58, base32), multiformats (varint, multihash,
// CID), @multiformats/multiaddr (multiaddress text and binary forms), @libp2p/crypto and
// @libp2p/peer-id (peer ids of secp256k1 keys).
//
// File format: a JSON object of sections, each a list of cases; readers skip sections they
// do not know, so new sections (libp2p peer ids, say) can be added without breaking them.
import { createHash } from 'node:crypto';

const hex = (b) => Buffer.from(b).toString('hex');
const fromHex = (h) => new Uint8Array(Buffer.from(h, 'hex'));

// Deterministic test bytes: the SHA-256 chain of a label, cut to n bytes.
function bytesOf(label, n) {
  const out = [];
  let block = createHash('sha256').update(label).digest();
  while (out.length < n) {
    out.push(...block);
    block = createHash('sha256').update(block).digest();
  }
  return new Uint8Array(out.slice(0, n));
}

const BECH32_CHARSET = 'qpzry9x8gf2tvdw0s3jn54khce6mua7l';

export async function computeVectors() {
  const { bech32, base58, base32nopad } = await import('@scure/base');
  const { CID } = await import('multiformats/cid');
  const { varint } = await import('multiformats');
  const { sha256 } = await import('multiformats/hashes/sha2');
  const { identity } = await import('multiformats/hashes/identity');
  const raw = await import('multiformats/codecs/raw');
  const { multiaddr } = await import('@multiformats/multiaddr');
  const { base58btc } = await import('multiformats/bases/base58');

  const v = { format: 1 };

  // bech32: bytes under a prefix (8-to-5 bit conversion with padding, checksum constant 1).
  const bechInputs = [
    ['cosmos', new Uint8Array(20)],
    ['cosmos', new Uint8Array(20).fill(0xff)],
    ['cosmos', bytesOf('account-a', 20)],
    ['cosmos', bytesOf('account-b', 20)],
    ['cosmos', bytesOf('module-account', 32)],
    ['cosmos', bytesOf('one', 1)],
    ['cosmosvaloper', bytesOf('validator', 20)],
    ['osmo', bytesOf('osmo', 20)],
    ['a', new Uint8Array(0)],
  ];
  v.bech32 = bechInputs.map(([hrp, data]) => ({
    hrp,
    hex: hex(data),
    text: bech32.encode(hrp, bech32.toWords(data), 90),
  }));

  // Texts whose checksum was damaged: the checksum the payload should have had.
  v.bech32_bad_checksum = [];
  for (const [i, c] of v.bech32.slice(0, 5).entries()) {
    const text = c.text;
    const last = text[text.length - 1 - i];
    const swapped = BECH32_CHARSET[(BECH32_CHARSET.indexOf(last) + 1) % 32];
    const bad = text.slice(0, text.length - 1 - i) + swapped + text.slice(text.length - i);
    const sep = bad.lastIndexOf('1');
    const words = [...bad.slice(sep + 1, bad.length - 6)].map((ch) => BECH32_CHARSET.indexOf(ch));
    const good = bech32.encode(bad.slice(0, sep), words, 1023);
    v.bech32_bad_checksum.push({
      text: bad,
      expected: good.slice(good.length - 6),
      actual: bad.slice(bad.length - 6),
    });
  }

  const byteInputs = [
    new Uint8Array(0),
    new Uint8Array([0]),
    new Uint8Array([0, 0, 0, 1]),
    new Uint8Array([0xff]),
    new Uint8Array(32),
    bytesOf('b1', 1),
    bytesOf('b2', 2),
    bytesOf('b3', 3),
    bytesOf('b4', 4),
    bytesOf('b5', 5),
    bytesOf('b7', 7),
    bytesOf('b20', 20),
    bytesOf('b34', 34),
    bytesOf('b100', 100),
    new Uint8Array([0, 0, ...bytesOf('zeros', 30)]),
  ];
  v.base58 = byteInputs.map((b) => ({ hex: hex(b), text: base58.encode(b) }));
  v.base32 = byteInputs.map((b) => ({ hex: hex(b), text: base32nopad.encode(b).toLowerCase() }));

  const varintValues = [0, 1, 127, 128, 255, 256, 300, 16383, 16384, 2 ** 21 - 1, 2 ** 21,
    2 ** 28, 2 ** 32 - 1, 2 ** 35, 2 ** 49, Number.MAX_SAFE_INTEGER];
  v.varint = varintValues.map((n) => ({ value: String(n), hex: hex(varint.encodeTo(n, new Uint8Array(varint.encodingLength(n)))) }));

  const hashInputs = [new Uint8Array(0), new TextEncoder().encode('hello world'),
    bytesOf('shard', 64), bytesOf('peer', 37)];
  v.multihash = [];
  for (const b of hashInputs) {
    v.multihash.push({ kind: 'sha2-256', input_hex: hex(b), multihash_hex: hex((await sha256.digest(b)).bytes) });
    v.multihash.push({ kind: 'identity', input_hex: hex(b), multihash_hex: hex(identity.digest(b).bytes) });
  }

  // Raw CIDv1 of data, in text (base32, prefix "b") and binary forms.
  v.cid_raw = [];
  for (const b of [...hashInputs, bytesOf('chunk', 1000)]) {
    const cid = CID.create(1, raw.code, await sha256.digest(b));
    v.cid_raw.push({ input_hex: hex(b), text: cid.toString(), hex: hex(cid.bytes) });
  }
  // Texts of other shapes to read: CIDv0 and CIDv1 of other codecs and multibases.
  v.cid_parse = [];
  for (const b of hashInputs) {
    const d = await sha256.digest(b);
    for (const cid of [CID.createV0(d), CID.create(1, 0x70, d), CID.create(1, 0x72, identity.digest(b))]) {
      v.cid_parse.push({ text: cid.toString(), version: cid.version, codec: cid.code, multihash_hex: hex(cid.multihash.bytes), hex: hex(cid.bytes) });
    }
    const z = CID.create(1, raw.code, d);
    v.cid_parse.push({ text: z.toString(base58btc), version: 1, codec: raw.code, multihash_hex: hex(z.multihash.bytes), hex: hex(z.bytes) });
  }

  // A secp256k1-shaped peer id (identity multihash of a 37-byte public-key record) and an
  // Ed25519-shaped one, built from test bytes; the oracle only needs their multihash form.
  const secpRecord = new Uint8Array([0x08, 0x02, 0x12, 0x21, 0x02, ...bytesOf('secp', 32)]);
  const edRecord = new Uint8Array([0x08, 0x01, 0x12, 0x20, ...bytesOf('ed', 32)]);
  const secpId = base58.encode(identity.digest(secpRecord).bytes);
  const edId = base58.encode(identity.digest(edRecord).bytes);
  const shaId = base58.encode((await sha256.digest(bytesOf('rsa', 300))).bytes);

  const maddrs = [
    '/ip4/1.2.3.4/tcp/4001',
    '/ip4/0.0.0.0/tcp/0',
    '/ip4/255.255.255.255/udp/65535',
    `/ip4/1.2.3.4/tcp/4001/p2p/${secpId}`,
    `/ip4/1.2.3.4/udp/4001/quic-v1/p2p/${edId}`,
    `/ip4/1.2.3.4/tcp/4001/p2p/${shaId}`,
    '/ip6/::1/tcp/443',
    '/ip6/::/tcp/1',
    '/ip6/2001:db8::1/udp/443/quic-v1',
    '/ip6/2001:DB8:0:0:0:0:0:1/tcp/80',
    '/ip6/2001:db8:0:0:1:0:0:1/tcp/80',
    '/ip6/fe80::1:2:3:4/tcp/4001',
    '/ip6/1:2:3:4:5:6:7:8/tcp/1',
    '/ip6zone/eth0/ip6/fe80::1/tcp/4001',
    '/dns/example.com/tcp/443/wss',
    '/dns4/example.com/tcp/443/tls/ws',
    '/dns6/example.com/udp/443/quic-v1',
    `/dnsaddr/bootstrap.example.org/p2p/${secpId}`,
    `/ip4/1.2.3.4/tcp/4001/p2p/${secpId}/p2p-circuit/p2p/${edId}`,
    `/ip4/1.2.3.4/tcp/4001/p2p/${secpId}/p2p-circuit`,
    '/ip4/1.2.3.4/tcp/4001/ws',
    '/ip4/1.2.3.4/tcp/4001/',
    '/p2p-circuit',
    `/p2p/${secpId}`,
  ];
  v.multiaddr = maddrs.map((text) => {
    const m = multiaddr(text);
    const back = multiaddr(m.bytes).toString();
    if (back !== m.toString()) throw new Error(`oracle disagrees with itself on ${text}`);
    return { input: text, text: m.toString(), hex: hex(m.bytes) };
  });

  const invalid = [
    '/ip4/1.2.3.4/tcp/65536',
    '/ip4/1.2.3.4/tcp/abc',
    '/ip4/1.2.3.256/tcp/1',
    '/ip4/1.2.3/tcp/1',
    '/ip6/1::2::3/tcp/1',
    '/ip6/12345::1',
    '/ip4/1.2.3.4/tcp',
    '/ip4/1.2.3.4/foo/1',
    '/unknown',
    '/dns4',
    'ip4/1.2.3.4',
  ];
  v.multiaddr_invalid = [];
  for (const text of invalid) {
    let ok = true;
    try { multiaddr(text); } catch { ok = false; }
    if (ok) throw new Error(`oracle accepts ${text}`);
    v.multiaddr_invalid.push({ text });
  }

  // peer_ids: libp2p peer ids of secp256k1 keys (@libp2p/crypto and @libp2p/peer-id). The
  // uncompressed form of each public key comes from node's own ECDH, apart from both.
  const { privateKeyFromRaw, publicKeyToProtobuf } = await import('@libp2p/crypto/keys');
  const { peerIdFromPublicKey, peerIdFromString } = await import('@libp2p/peer-id');
  const { ECDH } = await import('node:crypto');
  v.peer_ids = [];
  for (const label of ['peer-a', 'peer-b', 'peer-c', 'miner-1', 'miner-2']) {
    const key = privateKeyFromRaw(bytesOf(label, 32)).publicKey;
    const id = peerIdFromPublicKey(key);
    const text = id.toString();
    const cid = id.toCID().toString();
    if (!peerIdFromString(cid).equals(id)) throw new Error(`oracle disagrees with itself on ${cid}`);
    v.peer_ids.push({
      compressed: hex(key.raw),
      uncompressed: ECDH.convertKey(Buffer.from(key.raw), 'secp256k1', undefined, 'hex', 'uncompressed'),
      record: hex(publicKeyToProtobuf(key)),
      multihash: hex(id.toMultihash().bytes),
      text,
      cid,
    });
  }
  return v;
}

export { fromHex };
