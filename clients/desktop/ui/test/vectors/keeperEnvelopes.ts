// Key envelopes as the web interface writes them (owner, address and passcode share), each
// authorised by the owner and encoded as the MsgPutKeyEnvelope the client sends, for the
// storage keeper's own check in C++ (testing/vectors/desktop_keeper_envelopes.json). The random
// bytes (nonces, salts, ephemeral keys) come from a seeded generator, so the file is fixed.
import { accountBech32 } from "../../src/chain/tx/addresses";
import { putKeyEnvelopeMessage } from "../../src/keychain/envelopeTx";
import { envelopeAuthorization, envelopeAuthorizationWithSigner, envelopeFields } from "../../src/keys/envelopeAuth";
import { encryptionPublicKeyFromPrivateKey, addressOfPrivateKey } from "../../src/keys/curve";
import { buildAddressEnvelope, buildOwnerEnvelope, type EnvelopeRecord } from "../../src/keys/envelopes";
import { bytesToHexString } from "../../src/encoding/hex";
import { buildPasscodeEnvelope } from "../../src/keys/shares";
import { seededRandom } from "../randomJson";
import { keyTxSigner } from "../txSigner";

export const KEEPER_VECTOR_FILE = "desktop_keeper_envelopes.json";
// The EVM chain id of the keeper's test chain.
export const KEEPER_EVM_CHAIN_ID = 62026;

const OWNER_KEY = "0x" + "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const RECIPIENT_ENC_KEY = "0x" + "93".repeat(32);
const RECIPIENT = "0x" + "5b".repeat(20);
const INTENT = "a7".repeat(32);
const DATA_KEY = Uint8Array.from({ length: 32 }, (_, i) => i * 7 + 1);
const VAULT_KEY = Uint8Array.from({ length: 32 }, (_, i) => 255 - i);

async function withSeededRandom<T>(seed: number, run: () => Promise<T>): Promise<T> {
  const next = seededRandom(seed);
  const original = crypto.getRandomValues.bind(crypto);
  crypto.getRandomValues = (<A extends ArrayBufferView | null>(array: A): A => {
    if (array) {
      const bytes = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
      for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(next() * 256);
    }
    return array;
  }) as typeof crypto.getRandomValues;
  try {
    return await run();
  } finally {
    crypto.getRandomValues = original;
  }
}

export async function keeperEnvelopeVectors(): Promise<Record<string, unknown>> {
  const owner = addressOfPrivateKey(OWNER_KEY);
  const signer = keyTxSigner(OWNER_KEY);
  const cases: [string, () => Promise<EnvelopeRecord>, "key" | "signer"][] = [
    ["owner envelope", () => buildOwnerEnvelope(INTENT, owner, DATA_KEY, VAULT_KEY, "zelk-testnet-v2"), "key"],
    [
      "address envelope through the wallet's signer",
      () => buildAddressEnvelope(INTENT, owner, DATA_KEY, RECIPIENT, encryptionPublicKeyFromPrivateKey(RECIPIENT_ENC_KEY).compressed, "zelk-testnet-v2"),
      "signer",
    ],
    ["passcode share envelope with an expiry", () => buildPasscodeEnvelope(INTENT, owner, DATA_KEY, "Zm9vYmFyYmF6cXV4cXV1eA", 1_900_000_000, "zelk-testnet-v2"), "key"],
  ];
  const envelopes = [];
  for (const [i, [name, build, how]] of cases.entries()) {
    const entry = await withSeededRandom(1000 + i, async () => {
      const envelope = await build();
      const auth =
        how === "key"
          ? envelopeAuthorization(envelope, { evmChainId: KEEPER_EVM_CHAIN_ID, ownerPrivateKey: OWNER_KEY })
          : await envelopeAuthorizationWithSigner(envelope, { evmChainId: KEEPER_EVM_CHAIN_ID, ownerAddress: owner, signDigest: (d) => signer.signDigest(d) });
      const { digest } = envelopeFields(envelope, { evmChainId: KEEPER_EVM_CHAIN_ID });
      return {
        name,
        owner: owner.slice(2),
        recipient_type: envelope.recipientType,
        data_key_hash: envelope.dataKeyHash,
        digest: bytesToHexString(digest),
        message: bytesToHexString(putKeyEnvelopeMessage(accountBech32(owner), INTENT, auth).body),
      };
    });
    envelopes.push(entry);
  }
  return {
    description:
      "Key envelopes built and authorised by the desktop web interface (clients/desktop/ui/test/vectors/keeperEnvelopes.ts, seeded random bytes): " +
      "the MsgPutKeyEnvelope bytes it sends, its EIP-712 digest under the EVM chain id, and the owner. The storage keeper's envelope test runs each message.",
    evm_chain_id: KEEPER_EVM_CHAIN_ID,
    intent_id: INTENT,
    envelopes,
  };
}
