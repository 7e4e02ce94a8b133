// The independent side of testing/vectors/eth.json: computes every output of a vector from its
// inputs with ethers 6 and @noble/curves, never with our C++ code. generate.mjs and check.mjs
// both call compute() per section, so a check is "recompute from the stored inputs and diff".
import { ethers } from "ethers";
import { secp256k1 } from "@noble/curves/secp256k1";

const N = secp256k1.CURVE.n;
const HALF_N = N >> 1n;

const strip0x = (h) => (h.startsWith("0x") ? h.slice(2) : h);
const hex32 = (v) => "0x" + v.toString(16).padStart(64, "0");

// The inputs of each section's entries; every other key of an entry is an output.
export const INPUTS = {
  keccak256: ["name", "input"],
  sha256: ["name", "input"],
  keys: ["name", "private_key"],
  public_keys: ["name", "input"],
  eip55: ["name", "address"],
  signatures: ["name", "private_key", "digest"],
  recoveries: ["name", "digest", "signature", "accept_27_28", "require_low_s"],
  eip191: ["name", "message"],
  eip712_domains: ["name", "domain"],
  eip712: ["name", "typed_data", "private_key"],
  rlp: ["name", "value"],
  eip1559: ["name", "tx", "private_key"],
  legacy_tx: ["name", "tx", "private_key"],
  raw_txs: ["name", "raw"],
};

function keccak256(e) {
  return { output: ethers.keccak256(e.input) };
}

function sha256(e) {
  return { output: ethers.sha256(e.input) };
}

function keys(e) {
  const k = new ethers.SigningKey(e.private_key);
  return {
    public_key: k.publicKey,
    compressed_public_key: k.compressedPublicKey,
    address: ethers.computeAddress(k.publicKey),
  };
}

// SEC1 parsing. noble reads the 0x02/0x03/0x04 forms; a hybrid key (0x06/0x07 X Y) is the
// uncompressed point whose prefix also states Y's parity, so it is read as 0x04 X Y and
// refused when the parity disagrees.
function publicKeys(e) {
  const bytes = ethers.getBytes(e.input);
  if (bytes.length !== 33 && bytes.length !== 65) return { error: "invalid public key length" };
  let point;
  try {
    if (bytes.length === 65 && (bytes[0] === 6 || bytes[0] === 7)) {
      const plain = Uint8Array.from(bytes);
      plain[0] = 4;
      point = secp256k1.ProjectivePoint.fromHex(plain);
      if (Number(point.toAffine().y & 1n) !== (bytes[0] & 1)) throw new Error("hybrid parity");
    } else {
      point = secp256k1.ProjectivePoint.fromHex(bytes);
    }
    point.assertValidity();
  } catch {
    return { error: "invalid public key" };
  }
  const uncompressed = ethers.hexlify(point.toRawBytes(false));
  return {
    uncompressed,
    compressed: ethers.hexlify(point.toRawBytes(true)),
    address: ethers.computeAddress(uncompressed),
  };
}

function eip55(e) {
  return { checksummed: ethers.getAddress(e.address) };
}

function signatures(e) {
  const k = new ethers.SigningKey(e.private_key);
  const sig = k.sign(e.digest);
  // Our form: r || s || v with v = yParity (0 or 1).
  const ours = ethers.concat([sig.r, sig.s, sig.yParity === 0 ? "0x00" : "0x01"]);
  // The signature must also be what noble computes with RFC 6979 and low s.
  const noble = secp256k1.sign(strip0x(e.digest), strip0x(e.private_key), { lowS: true });
  if (hex32(noble.r) !== sig.r || hex32(noble.s) !== sig.s || noble.recovery !== sig.yParity) {
    throw new Error(`${e.name}: ethers and noble disagree`);
  }
  return { signature: ours, address: ethers.computeAddress(k.publicKey) };
}

// Recovery as go-ethereum's crypto.Ecrecover does it, with the EIP-2 rule on request. The
// order of refusals is that of our C++ layer; which refusal applies is decided here from the
// numbers themselves.
function recoveries(e) {
  const sig = ethers.getBytes(e.signature);
  if (sig.length !== 65) return { error: "invalid signature length" };
  let v = sig[64];
  if (e.accept_27_28 && (v === 27 || v === 28)) v -= 27;
  if (v !== 0 && v !== 1) return { error: "invalid signature recovery id" };
  const r = BigInt(ethers.hexlify(sig.slice(0, 32)));
  const s = BigInt(ethers.hexlify(sig.slice(32, 64)));
  if (r === 0n || r >= N || s === 0n || s >= N) {
    return { error: "invalid signature: r or s is out of range" };
  }
  if (e.require_low_s && s > HALF_N) {
    return { error: "invalid signature: s is not in the lower half" };
  }
  let pub;
  try {
    pub = new secp256k1.Signature(r, s)
      .addRecoveryBit(v)
      .recoverPublicKey(strip0x(e.digest))
      .toRawBytes(false);
  } catch {
    return { error: "invalid signature: public key recovery failed" };
  }
  const address = ethers.computeAddress(ethers.hexlify(pub));
  // ethers' own recovery reads s only below 2^255; where it can, it must agree.
  if (s < 1n << 255n) {
    const viaEthers = ethers.recoverAddress(e.digest, {
      r: ethers.hexlify(sig.slice(0, 32)),
      s: ethers.hexlify(sig.slice(32, 64)),
      v: 27 + v,
    });
    if (viaEthers !== address) throw new Error(`${e.name}: ethers and noble disagree`);
  }
  return { address };
}

function eip191(e) {
  return { digest: ethers.hashMessage(ethers.getBytes(e.message)) };
}

const DOMAIN_FIELDS = [
  ["name", "string"],
  ["version", "string"],
  ["chainId", "uint256"],
  ["verifyingContract", "address"],
  ["salt", "bytes32"],
];

function domainType(domain) {
  const fields = DOMAIN_FIELDS.filter(([n]) => domain[n] !== undefined).map(([name, type]) => ({
    name,
    type,
  }));
  return ethers.TypedDataEncoder.from({ EIP712Domain: fields }).encodeType("EIP712Domain");
}

function eip712Domains(e) {
  return {
    domain_type: domainType(e.domain),
    domain_separator: ethers.TypedDataEncoder.hashDomain(e.domain),
  };
}

function eip712(e) {
  const { domain, types, primaryType, message } = e.typed_data;
  const enc = ethers.TypedDataEncoder.from(types);
  if (enc.primaryType !== primaryType) throw new Error(`${e.name}: primaryType is ${enc.primaryType}`);
  const encoded_types = {};
  const type_hashes = {};
  for (const t of Object.keys(types)) {
    encoded_types[t] = enc.encodeType(t);
    type_hashes[t] = ethers.id(encoded_types[t]);
  }
  const digest = ethers.TypedDataEncoder.hash(domain, types, message);
  const out = {
    domain_type: domainType(domain),
    domain_separator: ethers.TypedDataEncoder.hashDomain(domain),
    encoded_types,
    type_hashes,
    struct_hash: enc.hash(message),
    digest,
  };
  if (e.private_key !== undefined) {
    const s = signatures({ name: e.name, private_key: e.private_key, digest });
    out.signature = s.signature;
    out.address = s.address;
  }
  return out;
}

// value: a hex string (a byte string) or a list of values.
function rlp(e) {
  const encoded = ethers.encodeRlp(e.value);
  const back = ethers.decodeRlp(encoded);
  if (JSON.stringify(back) !== JSON.stringify(e.value)) throw new Error("RLP does not round-trip");
  return { encoded };
}

// tx: {chain_id, nonce, max_priority_fee_per_gas, max_fee_per_gas, gas_limit, to, value, data},
// integers as decimal texts; signed as an EIP-1559 transaction with an empty access list.
function eip1559(e) {
  const t = e.tx;
  const tx = ethers.Transaction.from({
    type: 2,
    chainId: BigInt(t.chain_id),
    nonce: Number(t.nonce),
    maxPriorityFeePerGas: BigInt(t.max_priority_fee_per_gas),
    maxFeePerGas: BigInt(t.max_fee_per_gas),
    gasLimit: BigInt(t.gas_limit),
    to: t.to,
    value: BigInt(t.value),
    data: t.data,
    accessList: [],
  });
  const key = new ethers.SigningKey(e.private_key);
  const unsigned_hash = tx.unsignedHash;
  tx.signature = key.sign(unsigned_hash);
  return {
    signing_hash: unsigned_hash,
    raw: tx.serialized,
    hash: tx.hash,
    from: tx.from.toLowerCase(),
  };
}

function legacyTx(e) {
  const t = e.tx;
  const tx = ethers.Transaction.from({
    type: 0,
    chainId: BigInt(t.chain_id),
    nonce: Number(t.nonce),
    gasPrice: BigInt(t.gas_price),
    gasLimit: BigInt(t.gas_limit),
    to: t.to,
    value: BigInt(t.value),
    data: t.data,
  });
  const key = new ethers.SigningKey(e.private_key);
  const unsigned_hash = tx.unsignedHash;
  tx.signature = key.sign(unsigned_hash);
  return { signing_hash: unsigned_hash, raw: tx.serialized, hash: tx.hash, from: tx.from.toLowerCase() };
}

// A signed transaction's bytes as a node reads them: its fields and the recovered sender, or
// {error: true} when ethers refuses the bytes (or recovers no sender from them).
function rawTxs(e) {
  let tx;
  try {
    tx = ethers.Transaction.from(e.raw);
    if (tx.from === null) return { error: true };
  } catch {
    return { error: true };
  }
  const legacy = tx.type === 0;
  return {
    type: tx.type,
    // A legacy transaction signed before EIP-155 carries no chain id.
    chain_id: legacy && tx.signature.legacyChainId === null ? null : tx.chainId.toString(),
    nonce: String(tx.nonce),
    max_priority_fee_per_gas: (legacy ? tx.gasPrice : tx.maxPriorityFeePerGas).toString(),
    max_fee_per_gas: (legacy ? tx.gasPrice : tx.maxFeePerGas).toString(),
    gas_limit: tx.gasLimit.toString(),
    to: tx.to === null ? null : tx.to.toLowerCase(),
    value: tx.value.toString(),
    data: tx.data,
    from: tx.from.toLowerCase(),
    hash: tx.hash,
  };
}

const COMPUTE = {
  keccak256,
  sha256,
  keys,
  public_keys: publicKeys,
  eip55,
  signatures,
  recoveries,
  eip191,
  eip712_domains: eip712Domains,
  eip712,
  rlp,
  eip1559,
  legacy_tx: legacyTx,
  raw_txs: rawTxs,
};

export const SECTIONS = Object.keys(COMPUTE);

export function compute(section, entry) {
  return COMPUTE[section](entry);
}

// The inputs of an entry, in the order of INPUTS, without absent ones.
export function inputsOf(section, entry) {
  const out = {};
  for (const k of INPUTS[section]) if (entry[k] !== undefined) out[k] = entry[k];
  return out;
}

export { N, HALF_N, hex32 };
