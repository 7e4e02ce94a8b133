// The key envelope authorisations of the storage module, recomputed with ethers 6: the EIP-712
// digest of an EnvelopeCreate or DelegatedEnvelopeCreate authorisation (domain "OstrelStorage",
// version "2", the storage precompile as verifying contract), the envelope id (SHA-256 of the
// direct or delegated tag followed by the digest), the signature of the digest by the case's
// key (r | s | v with v 0 or 1) and the signer's address.
//
//   node storage_envelopes.mjs [FILE]            checks every output of FILE
//   node storage_envelopes.mjs --write [FILE]    recomputes the outputs of FILE's inputs into FILE
//
// FILE defaults to testing/vectors/storage_envelopes.json. Run by ctest as
// storage_envelopes_crosscheck.
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { runSections } from "./vector_sections.mjs";
import { DELEGATED_ENVELOPE_CREATE_FIELDS, ENVELOPE_CREATE_FIELDS } from "./storage_typed_data.mjs";
import { SigningKey, TypedDataEncoder, computeAddress, concat, sha256, toUtf8Bytes } from "ethers";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const write = args[0] === "--write";
const path = (write ? args[1] : args[0]) ?? join(here, "..", "..", "vectors", "storage_envelopes.json");

const CONTRACT = "0x0000000000000000000000000000000000000a03";
const TYPES = {
  direct: { EnvelopeCreate: ENVELOPE_CREATE_FIELDS },
  delegated: { DelegatedEnvelopeCreate: DELEGATED_ENVELOPE_CREATE_FIELDS },
};
const TAGS = { direct: "ostrel/storage/envelope/direct", delegated: "ostrel/storage/envelope/delegated" };
const INPUTS = ["name", "kind", "chain_id", "signing_key", "fields"];
const hx = (h) => "0x" + h;

function compute(e) {
  const f = e.fields;
  const value = {
    intentId: hx(f.intent_id),
    recipient: hx(f.recipient),
    recipientType: f.recipient_type,
    algorithm: f.algorithm,
    encryptedDataKey: hx(f.encrypted_data_key),
    dataKeyHash: hx(f.data_key_hash),
    nonce: hx(f.nonce),
    ephemeralPublicKey: hx(f.ephemeral_public_key),
    salt: hx(f.salt),
    listingId: f.listing_id,
    keyEpoch: f.key_epoch,
    expiresAt: BigInt(f.expires_at),
    deliverer: hx(f.deliverer),
  };
  if (e.kind === "delegated") delete value.recipientType;
  else delete value.deliverer;
  const domain = { name: "OstrelStorage", version: "2", chainId: e.chain_id, verifyingContract: CONTRACT };
  const digest = TypedDataEncoder.hash(domain, TYPES[e.kind], value);
  const sig = new SigningKey(hx(e.signing_key)).sign(digest);
  return {
    digest: digest.slice(2),
    envelope_id: sha256(concat([toUtf8Bytes(TAGS[e.kind]), digest])).slice(2),
    signature: sig.r.slice(2) + sig.s.slice(2) + (sig.v - 27).toString(16).padStart(2, "0"),
    signer: computeAddress(hx(e.signing_key)).slice(2).toLowerCase(),
  };
}

runSections(path, write, { envelopes: { inputs: INPUTS, compute } });
