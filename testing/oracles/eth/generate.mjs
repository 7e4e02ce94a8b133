// Writes testing/vectors/eth.json: the inputs below, with every output computed by oracle.mjs
// (ethers 6 and @noble/curves). Run from this folder: npm ci && node generate.mjs
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { ethers } from "ethers";
import { compute, inputsOf, SECTIONS, N, HALF_N, hex32 } from "./oracle.mjs";
import { ENVELOPE_CREATE_FIELDS, UPLOAD_FIELDS } from "./storage_typed_data.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, "..", "..", "vectors", "eth.json");

const utf8 = (s) => ethers.hexlify(ethers.toUtf8Bytes(s));
const pattern = (n) => ethers.hexlify(Uint8Array.from({ length: n }, (_, i) => (i * 7 + 3) & 0xff));
const label = (s) => ethers.id(s); // Keccak-256 of a text: fixed keys and digests

const KEY_4646 = "0x" + "46".repeat(32);
const KEY_COW = label("cow");
const KEY_ONE = hex32(1n);
const KEY_N_MINUS_1 = hex32(N - 1n);
const KEY_A = label("zelk eth vector key A");
const KEY_B = label("zelk eth vector key B");
const EIP155_DIGEST = "0xdaf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53";

const inputs = {};

function computeLegacyRaw(e) {
  return compute("legacy_tx", e).raw;
}

inputs.keccak256 = [
  ["empty", "0x"],
  ["abc", utf8("abc")],
  ["one zero byte", "0x00"],
  ["quick brown fox", utf8("The quick brown fox jumps over the lazy dog")],
  ["135 bytes", pattern(135)],
  ["136 bytes (one rate block)", pattern(136)],
  ["137 bytes", pattern(137)],
  ["1000 bytes", pattern(1000)],
].map(([name, input]) => ({ name, input }));

inputs.sha256 = [
  ["empty", "0x"],
  ["abc", utf8("abc")],
  ["55 bytes", pattern(55)],
  ["56 bytes", pattern(56)],
  ["64 bytes", pattern(64)],
  ["1000 bytes", pattern(1000)],
].map(([name, input]) => ({ name, input }));

inputs.keys = [
  ["eip-155 test key 0x46..46", KEY_4646],
  ["keccak of cow (EIP-712 example signer)", KEY_COW],
  ["one", KEY_ONE],
  ["n-1", KEY_N_MINUS_1],
  ["key A", KEY_A],
  ["key B", KEY_B],
].map(([name, private_key]) => ({ name, private_key }));

// Public keys in every SEC1 form, and refusals.
{
  const list = [];
  for (const [name, priv] of [["key A", KEY_A], ["key B", KEY_B], ["one", KEY_ONE]]) {
    const k = new ethers.SigningKey(priv);
    const full = ethers.getBytes(k.publicKey);
    const odd = full[64] & 1;
    const hybrid = Uint8Array.from(full);
    hybrid[0] = 6 + odd;
    const wrongHybrid = Uint8Array.from(full);
    wrongHybrid[0] = 7 - odd;
    list.push({ name: `${name} uncompressed`, input: k.publicKey });
    list.push({ name: `${name} compressed`, input: k.compressedPublicKey });
    list.push({ name: `${name} hybrid`, input: ethers.hexlify(hybrid) });
    list.push({ name: `${name} hybrid with the wrong parity`, input: ethers.hexlify(wrongHybrid) });
  }
  const a = ethers.getBytes(new ethers.SigningKey(KEY_A).publicKey);
  const offCurve = Uint8Array.from(a);
  offCurve[64] ^= 1;
  const badPrefix = Uint8Array.from(a);
  badPrefix[0] = 5;
  list.push({ name: "uncompressed, y changed (not on the curve)", input: ethers.hexlify(offCurve) });
  list.push({ name: "prefix 0x05", input: ethers.hexlify(badPrefix) });
  // x = 5: 5^3 + 7 = 132 has no square root modulo p.
  list.push({ name: "compressed, no point with this x", input: "0x02" + hex32(5n).slice(2) });
  list.push({ name: "compressed, x = p", input: "0x02" + "ff".repeat(27) + "fefffffc2f" });
  list.push({ name: "64 bytes", input: ethers.hexlify(a.slice(1)) });
  list.push({ name: "32 bytes", input: ethers.hexlify(a.slice(1, 33)) });
  list.push({ name: "empty", input: "0x" });
  inputs.public_keys = list;
}

inputs.eip55 = [
  // The examples of the EIP-55 text.
  "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed",
  "0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359",
  "0xdbf03b407c01e7cd3cbea99509d93f8dddc8c6fb",
  "0xd1220a0cf47c7b9be7a2e6ba89f429762e7b9adb",
  "0x52908400098527886e0f7030069857d2e4169ee7",
  "0x8617e340b3d01fa5f11f306f4090fd50e238070d",
  "0xde709f2102306220921060314715629080e2fb77",
  "0x27b1fdb04752bbc536007a920d24acb045561c26",
  // Ours.
  "0x0000000000000000000000000000000000000000",
  "0xffffffffffffffffffffffffffffffffffffffff",
  "0x0000000000000000000000000000000000000a03",
].map((address) => ({ name: address, address }));

{
  const digests = [
    ["eip-155 example signing hash", EIP155_DIGEST],
    ["keccak of nothing", ethers.keccak256("0x")],
    ["zero digest", hex32(0n)],
    ["all-ones digest (above n)", "0x" + "ff".repeat(32)],
    ["digest n", hex32(N)],
    ["digest 1", label("zelk eth vector digest 1")],
  ];
  const list = [];
  for (const [kname, key] of [["0x46..46", KEY_4646], ["cow", KEY_COW], ["one", KEY_ONE], ["n-1", KEY_N_MINUS_1], ["A", KEY_A], ["B", KEY_B]]) {
    for (const [dname, digest] of digests) {
      list.push({ name: `key ${kname}, ${dname}`, private_key: key, digest });
    }
  }
  inputs.signatures = list;
}

// Recovery: real signatures in all v forms, their high-s twins, and refusals.
{
  const list = [];
  const add = (name, digest, signature, accept_27_28, require_low_s) =>
    list.push({ name, digest, signature, accept_27_28, require_low_s });
  const parts = (sig) => {
    const b = ethers.getBytes(sig);
    return { r: b.slice(0, 32), s: BigInt(ethers.hexlify(b.slice(32, 64))), v: b[64] };
  };
  const build = (r, s, v) => ethers.concat([r, hex32(s), Uint8Array.of(v)]);
  const digestA = label("zelk eth recovery digest A");
  const digestB = label("zelk eth recovery digest B");
  for (const [kname, key, digest] of [["A", KEY_A, digestA], ["B", KEY_B, digestB], ["0x46..46", KEY_4646, EIP155_DIGEST]]) {
    const sig = compute("signatures", { name: kname, private_key: key, digest }).signature;
    const { r, s, v } = parts(sig);
    for (const strict of [true, false]) {
      const mode = strict ? "low s required" : "any s";
      add(`key ${kname}, v ${v}, ${mode}`, digest, build(r, s, v), false, strict);
      add(`key ${kname}, v ${v + 27} accepted, ${mode}`, digest, build(r, s, v + 27), true, strict);
      add(`key ${kname}, v ${v + 27} not accepted, ${mode}`, digest, build(r, s, v + 27), false, strict);
      add(`key ${kname}, high-s twin (n-s, v^1), ${mode}`, digest, build(r, N - s, v ^ 1), false, strict);
      add(`key ${kname}, n-s with v unchanged, ${mode}`, digest, build(r, N - s, v), false, strict);
      add(`key ${kname}, other v, ${mode}`, digest, build(r, s, v ^ 1), true, strict);
    }
    add(`key ${kname}, v 2`, digest, build(r, s, 2), true, false);
    add(`key ${kname}, v 3`, digest, build(r, s, 3), true, false);
    add(`key ${kname}, v 29`, digest, build(r, s, 29), true, false);
    add(`key ${kname}, v 26`, digest, build(r, s, 26), true, false);
    add(`key ${kname}, 64 bytes`, digest, ethers.dataSlice(sig, 0, 64), true, false);
    add(`key ${kname}, 66 bytes`, digest, ethers.concat([sig, "0x00"]), true, false);
  }
  const { r, v } = parts(compute("signatures", { name: "A", private_key: KEY_A, digest: digestA }).signature);
  add("s = n/2, low s required", digestA, build(r, HALF_N, v), false, true);
  add("s = n/2 + 1, low s required", digestA, build(r, HALF_N + 1n, v), false, true);
  add("s = n/2 + 1, any s", digestA, build(r, HALF_N + 1n, v), false, false);
  add("s = n-1, any s", digestA, build(r, N - 1n, v), false, false);
  add("s = 0", digestA, build(r, 0n, v), false, false);
  add("s = n", digestA, build(r, N, v), false, false);
  add("r = 0", digestA, build(hex32(0n), 1n, 0), false, false);
  add("r = n", digestA, build(hex32(N), 1n, 0), false, false);
  // r = 5: no curve point has x = 5.
  add("r = 5 (no point with this x)", digestA, build(hex32(5n), 1n, 0), false, false);
  add("empty", digestA, "0x", true, false);
  inputs.recoveries = list;
}

inputs.eip191 = [
  ["hello world", utf8("hello world")],
  ["empty", "0x"],
  ["32-byte digest", label("zelk eth vector digest 1")],
  ["non-ASCII text", utf8("Grüße ✓ 🚀")],
  ["9 bytes", pattern(9)],
  ["10 bytes", pattern(10)],
  ["1000 bytes", pattern(1000)],
].map(([name, message]) => ({ name, message }));

const PRECOMPILE = "0x0000000000000000000000000000000000000a03";
const SALT = label("zelk eth vector salt");
inputs.eip712_domains = [
  ["OstrelStorage version 1", { name: "OstrelStorage", version: "1", chainId: 62026, verifyingContract: PRECOMPILE }],
  ["OstrelStorage version 2 (the storage module's domain)", { name: "OstrelStorage", version: "2", chainId: 62026, verifyingContract: PRECOMPILE }],
  ["Zelk Upload", { name: "Zelk Upload", version: "1", chainId: 62026, verifyingContract: PRECOMPILE }],
  ["Ether Mail (EIP-712 example)", { name: "Ether Mail", version: "1", chainId: 1, verifyingContract: "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC" }],
  ["name only", { name: "Only a name" }],
  ["chainId only", { chainId: 1 }],
  ["name and chainId", { name: "Two fields", chainId: 62026 }],
  ["verifyingContract and salt", { verifyingContract: PRECOMPILE, salt: SALT }],
  ["all five fields", { name: "All", version: "3", chainId: 18446744073709551615n.toString(), verifyingContract: PRECOMPILE, salt: SALT }],
].map(([name, domain]) => ({ name, domain }));

const MAIL = {
  domain: { name: "Ether Mail", version: "1", chainId: 1, verifyingContract: "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC" },
  types: {
    Person: [{ name: "name", type: "string" }, { name: "wallet", type: "address" }],
    Mail: [{ name: "from", type: "Person" }, { name: "to", type: "Person" }, { name: "contents", type: "string" }],
  },
  primaryType: "Mail",
  message: {
    from: { name: "Cow", wallet: "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826" },
    to: { name: "Bob", wallet: "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB" },
    contents: "Hello, Bob!",
  },
};

const OSTREL = { name: "OstrelStorage", version: "2", chainId: 62026, verifyingContract: PRECOMPILE };

const ENVELOPE_CREATE = {
  domain: OSTREL,
  types: {
    EnvelopeCreate: ENVELOPE_CREATE_FIELDS,
  },
  primaryType: "EnvelopeCreate",
  message: {
    intentId: label("intent 1"),
    recipient: "0x9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f",
    recipientType: "address",
    algorithm: "x25519-hkdf-sha256-aes256gcm",
    encryptedDataKey: pattern(48),
    dataKeyHash: label("data key"),
    nonce: pattern(12),
    ephemeralPublicKey: pattern(32),
    salt: "0x",
    listingId: "",
    keyEpoch: "1",
    expiresAt: "1767225600",
  },
};

const TRANSFER_INTENT = {
  domain: OSTREL,
  types: {
    TransferIntent: [
      { name: "intentId", type: "bytes32" },
      { name: "from", type: "address" },
      { name: "to", type: "address" },
      { name: "deliverer", type: "address" },
      { name: "minPrice", type: "uint256" },
      { name: "currency", type: "string" },
      { name: "expiry", type: "uint64" },
      { name: "nonce", type: "uint64" },
    ],
  },
  primaryType: "TransferIntent",
  message: {
    intentId: label("intent 2"),
    from: "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf",
    to: "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F",
    deliverer: "0x0000000000000000000000000000000000000000",
    minPrice: ((1n << 256n) - 1n).toString(),
    currency: "uostrel",
    expiry: "18446744073709551615",
    nonce: "0",
  },
};

// An offer as an intent's owner signs it (key A is the owner), naming one deliverer: the storage
// keeper's transfer test executes it.
const TRANSFER_OFFER = {
  domain: OSTREL,
  types: TRANSFER_INTENT.types,
  primaryType: "TransferIntent",
  message: {
    intentId: label("intent offered"),
    from: new ethers.Wallet(KEY_A).address,
    to: "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F",
    deliverer: "0x4444444444444444444444444444444444444444",
    minPrice: "250000000000000000000",
    currency: "aost",
    expiry: "1700003600",
    nonce: "0",
  },
};

const UPLOAD = {
  domain: { name: "Zelk Upload", version: "1", chainId: 62026, verifyingContract: "0x0000000000000000000000000000000000000A03" },
  types: {
    Upload: UPLOAD_FIELDS,
  },
  primaryType: "Upload",
  message: {
    intentId: label("intent 3"),
    shardHash: label("shard 3"),
    shardSize: "1048576",
    miner: "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826",
    nonce: "42",
    expiry: "1767225600",
  },
};

// Nested structs, bool and other widths under a domain without version and verifyingContract.
const NESTED = {
  domain: { name: "Nested", chainId: 62026, salt: SALT },
  types: {
    Order: [
      { name: "maker", type: "Party" },
      { name: "taker", type: "Party" },
      { name: "amount", type: "uint256" },
      { name: "small", type: "uint8" },
      { name: "open", type: "bool" },
      { name: "closed", type: "bool" },
      { name: "memo", type: "string" },
      { name: "data", type: "bytes" },
      { name: "ref", type: "bytes32" },
    ],
    Party: [
      { name: "account", type: "address" },
      { name: "label", type: "Label" },
    ],
    Label: [{ name: "text", type: "string" }],
  },
  primaryType: "Order",
  message: {
    maker: { account: "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", label: { text: "maker" } },
    taker: { account: "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", label: { text: "" } },
    amount: "1000000000000000000000",
    small: "255",
    open: true,
    closed: false,
    memo: "Grüße ✓",
    data: pattern(200),
    ref: hex32(0n),
  },
};

inputs.eip712 = [
  { name: "Mail (EIP-712 example)", typed_data: MAIL, private_key: KEY_COW },
  { name: "OstrelStorage EnvelopeCreate", typed_data: ENVELOPE_CREATE, private_key: KEY_A },
  { name: "OstrelStorage TransferIntent", typed_data: TRANSFER_INTENT, private_key: KEY_B },
  { name: "OstrelStorage TransferIntent offer", typed_data: TRANSFER_OFFER, private_key: KEY_A },
  { name: "Zelk Upload", typed_data: UPLOAD, private_key: KEY_4646 },
  { name: "nested structs, bool, uint8, salt domain", typed_data: NESTED },
];

inputs.rlp = [
  { name: "dog", value: utf8("dog") },
  { name: "cat and dog", value: [utf8("cat"), utf8("dog")] },
  { name: "empty string", value: "0x" },
  { name: "empty list", value: [] },
  { name: "single byte below 0x80", value: "0x0f" },
  { name: "zero byte", value: "0x00" },
  { name: "single byte 0x80", value: "0x80" },
  { name: "55 bytes", value: pattern(55) },
  { name: "56 bytes", value: pattern(56) },
  { name: "1024 bytes", value: pattern(1024) },
  { name: "set theory", value: [[], [[]], [[], [[]]]] },
  { name: "list of 60 bytes of payload", value: Array.from({ length: 20 }, () => utf8("ab")) },
  { name: "deep and wide", value: [pattern(3), [pattern(70), [pattern(1), "0x"]], pattern(300)] },
];

const CLAIM_SELECTOR = ethers.id("claimMiningRewards()").slice(0, 10);
const claimTx = (nonce, fee) => ({
  chain_id: "62026",
  nonce: String(nonce),
  max_priority_fee_per_gas: "0",
  max_fee_per_gas: fee,
  gas_limit: "500000",
  to: "0x0000000000000000000000000000000000000a03",
  value: "0",
  data: CLAIM_SELECTOR,
});
inputs.eip1559 = [
  { name: "claim, fee cap of a 1000000007 gas price", tx: claimTx(0, "1200000008"), private_key: KEY_A },
  { name: "claim, later nonce", tx: claimTx(4097, "57142857144"), private_key: KEY_B },
  {
    name: "transfer with tip, value and data",
    tx: {
      chain_id: "1",
      nonce: "7",
      max_priority_fee_per_gas: "1500000000",
      max_fee_per_gas: "300000000000",
      gas_limit: "21000",
      to: "0x" + "ab".repeat(20),
      value: "1000000000000000000",
      data: pattern(80),
    },
    private_key: KEY_COW,
  },
];

// Token transfers as the wallet sends them (a legacy EIP-155 transaction calling
// transfer(address,uint256)), a plain value transfer and a contract creation.
const TOKEN = "0x" + "7e".repeat(20);
const transferData = (to, amount) =>
  ethers.id("transfer(address,uint256)").slice(0, 10) +
  ethers.zeroPadValue(to, 32).slice(2) +
  ethers.toBeHex(amount, 32).slice(2);
inputs.legacy_tx = [
  {
    name: "token transfer of 1.5 units of 6 decimals",
    tx: { chain_id: "62026", nonce: "0", gas_price: "1000000000", gas_limit: "120000", to: TOKEN, value: "0", data: transferData("0x" + "11".repeat(20), 1500000n) },
    private_key: KEY_A,
  },
  {
    name: "token transfer, later nonce, large amount",
    tx: { chain_id: "62026", nonce: "300", gas_price: "47619047620", gas_limit: "120000", to: TOKEN, value: "0", data: transferData("0x" + "22".repeat(20), 10n ** 30n) },
    private_key: KEY_B,
  },
  {
    name: "value transfer on chain 1",
    tx: { chain_id: "1", nonce: "9", gas_price: "20000000000", gas_limit: "21000", to: "0x3535353535353535353535353535353535353535", value: "1000000000000000000", data: "0x" },
    private_key: KEY_4646,
  },
  {
    name: "contract creation",
    tx: { chain_id: "62026", nonce: "1", gas_price: "1", gas_limit: "500000", to: null, value: "0", data: pattern(100) },
    private_key: KEY_COW,
  },
];

// Raw bytes a node is sent: the signed transactions above and others, and damaged forms.
{
  const legacy = inputs.legacy_tx.map((e) => computeLegacyRaw(e));
  const typed = inputs.eip1559.map((e) => compute("eip1559", e).raw);
  const fields = (raw) => ethers.decodeRlp(raw);
  const relist = (list) => ethers.encodeRlp(list);
  const withField = (raw, i, value) => {
    const list = fields(raw);
    list[i] = value;
    return relist(list);
  };
  // Before EIP-155: v is 27 or 28 and the signature covers the six fields alone.
  const preEip155 = (() => {
    const tx = ethers.Transaction.from({ type: 0, nonce: 5, gasPrice: 2n, gasLimit: 21000n, to: "0x" + "44".repeat(20), value: 3n, data: "0x" });
    tx.signature = new ethers.SigningKey(KEY_B).sign(tx.unsignedHash);
    return tx.serialized;
  })();
  const withV = (raw, v) => withField(raw, 6, ethers.toBeArray(v));
  inputs.raw_txs = [
    ...legacy.map((raw, i) => ({ name: `legacy: ${inputs.legacy_tx[i].name}`, raw })),
    ...typed.map((raw, i) => ({ name: `dynamic fee: ${inputs.eip1559[i].name}`, raw })),
    { name: "legacy before EIP-155", raw: preEip155 },
    { name: "legacy, v of another chain id", raw: withV(legacy[0], 62027n * 2n + 35n) },
    { name: "legacy, v of neither form", raw: withV(legacy[0], 30n) },
    { name: "legacy, eight fields", raw: relist(fields(legacy[0]).slice(0, 8)) },
    { name: "legacy, truncated", raw: legacy[0].slice(0, -2) },
    { name: "legacy, a byte after it", raw: legacy[0] + "00" },
    { name: "legacy, r zero", raw: withField(legacy[0], 7, "0x") },
    { name: "legacy, recipient of 19 bytes", raw: withField(legacy[0], 3, "0x" + "aa".repeat(19)) },
    { name: "empty", raw: "0x" },
    { name: "access list type, empty", raw: "0x01c0" },
    { name: "unknown type 0x05", raw: "0x05c0" },
    { name: "dynamic fee, empty list", raw: "0x02c0" },
    { name: "dynamic fee, truncated", raw: typed[0].slice(0, -2) },
    { name: "a string, not a list", raw: "0x83646f67" },
  ];
}

const file = {
  description:
    "Ethereum primitive vectors: inputs and the outputs that ethers 6 and @noble/curves compute " +
    "from them. Format: testing/vectors/README.md. Written by testing/oracles/eth/generate.mjs.",
};
for (const section of SECTIONS) {
  file[section] = inputs[section].map((e) => ({ ...inputsOf(section, e), ...compute(section, e) }));
}
writeFileSync(out, JSON.stringify(file, null, 2) + "\n");
const count = SECTIONS.reduce((n, s) => n + file[s].length, 0);
console.log(`wrote ${count} vectors to ${out}`);
