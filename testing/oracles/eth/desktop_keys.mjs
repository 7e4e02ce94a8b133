// The desktop client's native key material, recomputed with ethers 6, @noble/curves and
// @noble/hashes: wallet addresses and public keys, the master encryption key, vault keys,
// the retries of the master key, digest signatures, ECDH secrets, sealed secret payloads (AES-256-GCM from node:crypto) and
// the wallet keys of BIP-39 phrases at "m/44'/60'/0'/0/<index>" (ethers' HD wallet).
//
//   node desktop_keys.mjs [FILE]            checks every output of FILE
//   node desktop_keys.mjs --write [FILE]    recomputes the outputs of FILE's inputs into FILE
//
// FILE defaults to testing/vectors/desktop_keys.json. Run by ctest as desktop_keys_crosscheck.
import { createCipheriv } from "node:crypto";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { runSections } from "./vector_sections.mjs";
import { HDNodeWallet, SigningKey, computeAddress, getBytes, hexlify } from "ethers";
import { secp256k1 } from "@noble/curves/secp256k1";
import { hkdf } from "@noble/hashes/hkdf";
import { sha256 } from "@noble/hashes/sha256";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const write = args[0] === "--write";
const path = (write ? args[1] : args[0]) ?? join(here, "..", "..", "vectors", "desktop_keys.json");

const hex = (bytes) => hexlify(bytes).slice(2);
const utf8 = (text) => new TextEncoder().encode(text);
const derive = (ikm, salt, info) => hkdf(sha256, getBytes("0x" + ikm), utf8(salt), utf8(info), 32);

// The eight candidates of the master encryption key, in the order they are tried.
const masterCandidates = (signingKey) =>
  Array.from({ length: 8 }, (_, i) => derive(signingKey, "gorf-plinth-udz-k7", "Zelk Master Encryption Key v4" + (i === 0 ? "" : ":" + i)));

// The index of the first candidate that is a valid key and not in `refused`, or -1.
const masterChoice = (candidates, refused = []) =>
  candidates.findIndex((k, i) => !refused.includes(i) && secp256k1.utils.isValidPrivateKey(k));

function masterEncryptionKey(signingKey) {
  const candidates = masterCandidates(signingKey);
  const chosen = masterChoice(candidates);
  if (chosen < 0) throw new Error("no valid master encryption key");
  return hex(candidates[chosen]);
}

const compressed = (key) => hex(secp256k1.getPublicKey(getBytes("0x" + key), true));

const SECTIONS = {
  wallets: {
    inputs: ["name", "signing_key", "chain_id"],
    compute(e) {
      const address = computeAddress("0x" + e.signing_key).toLowerCase();
      const mek = masterEncryptionKey(e.signing_key);
      return {
        address,
        compressed_public_key: SigningKey.computePublicKey("0x" + e.signing_key, true).slice(2),
        master_encryption_key: mek,
        encryption_public_key: compressed(mek),
        vault_key: hex(derive(mek, "kexa-bromind-tulph-q8",
                              `Zelk Storage Vault Key v3:${address}:${e.chain_id}:`)),
        legacy_vault_key: hex(derive(mek, "davo-clintex-morph-k5",
                                     `Zelk Storage Vault Key v2:${address}:`)),
      };
    },
  },
  signatures: {
    inputs: ["name", "signing_key", "digest"],
    compute(e) {
      const sig = new SigningKey("0x" + e.signing_key).sign("0x" + e.digest);
      const v = (sig.v - 27).toString(16).padStart(2, "0");
      return { signature: sig.r.slice(2) + sig.s.slice(2) + v };
    },
  },
  ecdh: {
    inputs: ["name", "signing_key", "peer_key"],
    compute(e) {
      const mek = masterEncryptionKey(e.signing_key);
      const peer = compressed(e.peer_key);
      const shared = secp256k1.getSharedSecret(getBytes("0x" + mek), getBytes("0x" + peer), true);
      return { peer_public_key: peer, shared_secret: hex(shared.slice(1)) };
    },
  },
  mnemonics: {
    inputs: ["name", "phrase", "index", "passphrase"],
    compute(e) {
      const w = HDNodeWallet.fromPhrase(e.phrase.trim(), e.passphrase, `m/44'/60'/0'/0/${e.index}`);
      return {
        private_key: w.privateKey,
        public_key: SigningKey.computePublicKey(w.privateKey, false),
        compressed_public_key: w.publicKey,
        address: w.address,
      };
    },
  },
  // The retries of the master key: a signing key whose first outputs are no valid key is rare
  // beyond finding, so the cases name the candidates both sides must treat as refused.
  master_key_retries: {
    inputs: ["name", "signing_key", "refused"],
    compute(e) {
      const candidates = masterCandidates(e.signing_key);
      const chosen = masterChoice(candidates, e.refused);
      return { candidates: candidates.map(hex), chosen, master_encryption_key: chosen < 0 ? "" : hex(candidates[chosen]) };
    },
  },
  payloads: {
    inputs: ["name", "master_secret", "nonce", "plaintext"],
    compute(e) {
      const cipher = createCipheriv("aes-256-gcm", getBytes("0x" + e.master_secret),
                                    getBytes("0x" + e.nonce));
      const body = Buffer.concat([cipher.update(Buffer.from(e.plaintext, "utf8")), cipher.final()]);
      const sealed = Buffer.concat([Buffer.from(getBytes("0x" + e.nonce)), cipher.getAuthTag(), body]);
      return { payload: "v1:" + sealed.toString("base64") };
    },
  },
};

runSections(path, write, SECTIONS);
