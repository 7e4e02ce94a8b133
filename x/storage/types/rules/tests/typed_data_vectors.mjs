// Prints the storage typed-data digests of typed_data_test.cc with ethers 6 (an independent
// EIP-712 implementation). Feed it on standard input from testing/oracles/eth so that
// "ethers" resolves there:
//   cd testing/oracles/eth && node --input-type=module < ../../../x/storage/types/rules/tests/typed_data_vectors.mjs
import { TypedDataEncoder } from "ethers";

const fill = (byte, n) => "0x" + byte.repeat(n);
const contract = "0x0000000000000000000000000000000000000a03";
const domain = (chainId) => ({ name: "OstrelStorage", version: "2", chainId, verifyingContract: contract });

const transferTypes = { TransferIntent: [
  { name: "intentId", type: "bytes32" }, { name: "from", type: "address" },
  { name: "to", type: "address" }, { name: "deliverer", type: "address" },
  { name: "minPrice", type: "uint256" }, { name: "currency", type: "string" },
  { name: "expiry", type: "uint64" }, { name: "nonce", type: "uint64" }] };
const envelopeTypes = { EnvelopeCreate: [
  { name: "intentId", type: "bytes32" }, { name: "recipient", type: "address" },
  { name: "recipientType", type: "string" }, { name: "algorithm", type: "string" },
  { name: "encryptedDataKey", type: "bytes" }, { name: "dataKeyHash", type: "bytes32" },
  { name: "nonce", type: "bytes" }, { name: "ephemeralPublicKey", type: "bytes" },
  { name: "salt", type: "bytes" }, { name: "listingId", type: "string" },
  { name: "keyEpoch", type: "uint32" }, { name: "expiresAt", type: "uint64" }] };
const delegatedTypes = { DelegatedEnvelopeCreate: [
  { name: "intentId", type: "bytes32" }, { name: "deliverer", type: "address" },
  { name: "dataKeyHash", type: "bytes32" }, { name: "listingId", type: "string" },
  { name: "keyEpoch", type: "uint32" }, { name: "expiresAt", type: "uint64" },
  { name: "recipient", type: "address" }, { name: "algorithm", type: "string" },
  { name: "encryptedDataKey", type: "bytes" }, { name: "nonce", type: "bytes" },
  { name: "ephemeralPublicKey", type: "bytes" }, { name: "salt", type: "bytes" }] };

const transfer = { intentId: fill("11", 32), from: fill("22", 20), to: fill("33", 20),
  deliverer: fill("44", 20), minPrice: 123456789012345678901234567890n, currency: "uost",
  expiry: 1700000000n, nonce: 7n };
const envelope = { intentId: fill("55", 32), recipient: fill("66", 20), recipientType: "address",
  algorithm: "x25519-xchacha20poly1305", encryptedDataKey: "0x0102", dataKeyHash: fill("77", 32),
  nonce: "0x0a0b0c", ephemeralPublicKey: "0x04ff", salt: "0x", listingId: "", keyEpoch: 1,
  expiresAt: 1n };
const delegated = { ...envelope, deliverer: fill("88", 20) };
delete delegated.recipientType;

const out = {
  domain_62026: TypedDataEncoder.hashDomain(domain(62026)),
  transfer_62026: TypedDataEncoder.hash(domain(62026), transferTypes, transfer),
  transfer_zero_price: TypedDataEncoder.hash(domain(62026), transferTypes, { ...transfer, minPrice: 0n, currency: "" }),
  transfer_max_price: TypedDataEncoder.hash(domain(620), transferTypes, { ...transfer, minPrice: (1n << 256n) - 1n }),
  envelope_62026: TypedDataEncoder.hash(domain(62026), envelopeTypes, envelope),
  envelope_620: TypedDataEncoder.hash(domain(620), envelopeTypes, envelope),
  delegated_62026: TypedDataEncoder.hash(domain(62026), delegatedTypes, delegated),
};
console.log(JSON.stringify(out, null, 1));
