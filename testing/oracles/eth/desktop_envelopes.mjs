// The web interface's key envelopes, recomputed with ethers 6, @noble/curves, @noble/hashes and
// node:crypto: EIP-712 digests of envelope authorisations and their signatures, address
// envelopes (ECDH, HKDF, AES-256-GCM) and plain key wraps.
//
//   node desktop_envelopes.mjs [FILE]            checks every output of FILE
//   node desktop_envelopes.mjs --write [FILE]    recomputes the outputs of FILE's inputs into FILE
//
// FILE defaults to testing/vectors/desktop_envelopes.json. Run by ctest as
// desktop_envelopes_crosscheck.
import { createCipheriv } from "node:crypto";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { SigningKey, TypedDataEncoder, computeAddress, getBytes, hexlify } from "ethers";
import { secp256k1 } from "@noble/curves/secp256k1";
import { hkdf } from "@noble/hashes/hkdf";
import { sha256 } from "@noble/hashes/sha256";
import { runSections } from "./vector_sections.mjs";
import { DELEGATED_ENVELOPE_CREATE_FIELDS, ENVELOPE_CREATE_FIELDS } from "./storage_typed_data.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const write = args[0] === "--write";
const path = (write ? args[1] : args[0]) ?? join(here, "..", "..", "vectors", "desktop_envelopes.json");

const hex = (bytes) => hexlify(bytes).slice(2);
const b64hex = (text) => "0x" + Buffer.from(text, "base64").toString("hex");
const ZERO = "0x0000000000000000000000000000000000000000";
const TYPE_NUMBERS = { owner: 1, address: 2, agent: 3, passcode: 4, share: 5 };

const domain = (chainId) => ({
  name: "OstrelStorage",
  version: "2",
  chainId,
  verifyingContract: "0x0000000000000000000000000000000000000A03",
});
const CREATE = { EnvelopeCreate: ENVELOPE_CREATE_FIELDS };
const DELEGATED = { DelegatedEnvelopeCreate: DELEGATED_ENVELOPE_CREATE_FIELDS };

function aesGcm(key, nonce, plaintext, aad) {
  const cipher = createCipheriv("aes-256-gcm", getBytes("0x" + key), getBytes("0x" + nonce));
  cipher.setAAD(Buffer.from(aad, "utf8"));
  const body = Buffer.concat([cipher.update(Buffer.from(getBytes("0x" + plaintext))), cipher.final()]);
  return Buffer.concat([body, cipher.getAuthTag()]);
}

const SECTIONS = {
  // `envelope` is the record the web interface builds; `owner` is the signing key's address.
  authorizations: {
    inputs: ["name", "signing_key", "evm_chain_id", "deliverer", "envelope"],
    compute(e) {
      const env = e.envelope;
      const anonymous = env.recipientType === "share" || env.recipientType === "passcode";
      const salt = env.salt ? "0x" + env.salt : env.kdf?.salt ? b64hex(env.kdf.salt) : "0x";
      const common = {
        intentId: "0x" + env.intentId.replace(/^intent_/, "").replace(/^0x/, ""),
        recipient: anonymous ? ZERO : env.recipient,
        algorithm: env.algorithm,
        encryptedDataKey: b64hex(env.encryptedDataKey),
        dataKeyHash: "0x" + env.dataKeyHash,
        nonce: b64hex(env.nonce),
        ephemeralPublicKey: env.ephemeralPublicKey ? "0x" + env.ephemeralPublicKey : "0x",
        salt,
        listingId: env.listingId ?? "",
        keyEpoch: env.keyEpoch ?? 0,
        expiresAt: env.expiresAtUnix ?? 0,
      };
      const delegated = e.deliverer && e.deliverer.toLowerCase() !== ZERO;
      const digest = delegated
        ? TypedDataEncoder.hash(domain(e.evm_chain_id), DELEGATED, { ...common, deliverer: e.deliverer })
        : TypedDataEncoder.hash(domain(e.evm_chain_id), CREATE, { ...common, recipientType: env.recipientType });
      const sig = new SigningKey("0x" + e.signing_key).sign(digest);
      return {
        owner: computeAddress("0x" + e.signing_key).toLowerCase(),
        recipient_type_number: TYPE_NUMBERS[env.recipientType],
        digest: digest.slice(2),
        signature: "0x" + sig.r.slice(2) + sig.s.slice(2) + sig.v.toString(16),
      };
    },
  },
  address_wraps: {
    inputs: ["name", "data_key", "recipient_key", "recipient_address", "ephemeral_key", "salt", "nonce"],
    compute(e) {
      const recipientPublic = hex(secp256k1.getPublicKey(getBytes("0x" + e.recipient_key), true));
      const shared = secp256k1.getSharedSecret(getBytes("0x" + e.ephemeral_key), getBytes("0x" + recipientPublic), true).slice(1);
      const info = `Zelk Address Wrap v1:${e.recipient_address.toLowerCase()}:`;
      const key = hex(hkdf(sha256, shared, getBytes("0x" + e.salt), new TextEncoder().encode(info), 32));
      return {
        recipient_public_key: recipientPublic,
        ephemeral_public_key: hex(secp256k1.getPublicKey(getBytes("0x" + e.ephemeral_key), true)),
        shared_secret: hex(shared),
        encrypted_data_key: aesGcm(key, e.nonce, e.data_key, "AES-256-GCM/ecdh-wrap-v1").toString("base64"),
        nonce_base64: Buffer.from(e.nonce, "hex").toString("base64"),
      };
    },
  },
  key_wraps: {
    inputs: ["name", "data_key", "wrapping_key", "nonce", "label"],
    compute(e) {
      const sealed = aesGcm(e.wrapping_key, e.nonce, e.data_key, e.label);
      return {
        encrypted_data_key: sealed.toString("base64"),
        encrypted_data_key_hex: sealed.toString("hex"),
        nonce_base64: Buffer.from(e.nonce, "hex").toString("base64"),
        data_key_hash: hex(sha256(getBytes("0x" + e.data_key))),
      };
    },
  },
};

runSections(path, write, SECTIONS);
