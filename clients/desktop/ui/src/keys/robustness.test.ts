import { textMutator } from "../../test/mutate";
import { escrowAgentEncryptionKey, recoverAgentEncryptionKey } from "./agentGrants";
import { decodeAgentKey, encodeAgentKey } from "./agentKeyString";
import { parseAgentKeyRecord } from "./agentRecords";
import { encryptionPublicKeyFromPrivateKey } from "./curve";
import { ecdhUnwrap, ecdhWrap, openKeyWrapEnvelope, parseChainEnvelope, wrap } from "./envelopes";
import { hexToBytes } from "./keyBytes";
import { KeyError } from "./keyError";
import { openAddressShare, openPasscodeShare } from "./legacyShares";
import { openName, sealName } from "./sealedNames";
import { openShare, parseShareLink } from "./shares";

// Whatever a pasted text or a gateway answer holds, the decoders answer or refuse with their
// own KeyError; no library error or crash escapes.
async function refusesOnlyWithKeyError(run: () => unknown): Promise<void> {
  try {
    await run();
  } catch (e) {
    if (!(e instanceof KeyError)) throw new Error(`escaped: ${String(e)}`);
  }
}

const KEY = hexToBytes("42".repeat(32));
const RECIPIENT = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const ADDRESS = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

describe("decoders of outside text", () => {
  it.each([1, 2, 3, 4, 5, 6, 7, 8])("seed %i", async (seed) => {
    const mutate = textMutator(seed);
    const agentKey = encodeAgentKey({ master: ADDRESS, signingPrivateKey: RECIPIENT, encryptionPrivateKey: "07".repeat(32) });
    const owner = { algorithm: "AES-256-GCM/key-wrap-v1", ...(await wrap(KEY, KEY, "AES-256-GCM/key-wrap-v1", new Uint8Array(12))) };
    const address = await ecdhWrap(KEY, encryptionPublicKeyFromPrivateKey(RECIPIENT).compressed, ADDRESS);
    const escrow = await escrowAgentEncryptionKey(KEY, "07".repeat(32), ADDRESS);
    const name = await sealName("file.txt", KEY, "aad");
    for (let round = 0; round < 60; round++) {
      await refusesOnlyWithKeyError(() => decodeAgentKey(mutate(agentKey)));
      const pick = <T extends Record<string, string>>(record: T): T => {
        const keys = Object.keys(record) as (keyof T)[];
        const k = keys[round % keys.length] as keyof T;
        return { ...record, [k]: mutate(record[k] as string) };
      };
      const parsedOwner = parseChainEnvelope(pick({ ...owner, recipient_type: "owner" }));
      await refusesOnlyWithKeyError(() => openKeyWrapEnvelope(parsedOwner, KEY));
      const parsedAddress = parseChainEnvelope(
        pick({ algorithm: address.algorithm, encrypted_data_key: address.encryptedDataKey, nonce: address.nonce, ephemeral_public_key: address.ephemeralPublicKey, salt: address.salt }),
      );
      await refusesOnlyWithKeyError(() => ecdhUnwrap(parsedAddress, RECIPIENT, ADDRESS));
      await refusesOnlyWithKeyError(() => recoverAgentEncryptionKey(KEY, pick({ ...escrow }), mutate(ADDRESS)));
      await refusesOnlyWithKeyError(() => openName(mutate(name), KEY, "aad"));
      const shareAnswer = {
        shares: [{ share_id: mutate("ab"), intent_id: mutate("cd"), recipient: mutate(ADDRESS), data_key_hash: mutate("00") }],
        envelopes: [
          {
            ...pick({
              algorithm: mutate(round % 2 ? "AES-256-GCM/share-wrap-v1" : "AES-256-GCM/ecdh-wrap-v1"),
              recipient: mutate(ADDRESS),
              encrypted_data_key: owner.encryptedDataKey,
              nonce: owner.nonce,
              ephemeral_public_key: address.ephemeralPublicKey,
            }),
            kdf: { salt: mutate("AAAAAAAAAAAAAAAAAAAAAA=="), iterations: round % 3 === 0 ? mutate("7") : 1000 },
          },
        ],
      };
      const gw = { listShares: async () => shareAnswer };
      await refusesOnlyWithKeyError(() => openShare(gw, "id", mutate("code"), mutate(ADDRESS), RECIPIENT, null));
      await refusesOnlyWithKeyError(() => openPasscodeShare(gw, "id", mutate("code")));
      await refusesOnlyWithKeyError(() => openAddressShare(gw, { shareId: "id", recipient: round % 2 ? ADDRESS : mutate(ADDRESS), shareSecret: mutate("s") }));
      expect(typeof parseShareLink(mutate("zelk://open/share/ab#key=c")).shareId).toBe("string");
      expect(typeof parseAgentKeyRecord({ agent_pub: mutate("02ab"), expires_at: mutate("17") }).expiresAt).toBe("number");
    }
  });
});
