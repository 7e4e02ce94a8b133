import { envelopeChainForm } from "../../test/envelopeChainForm";
import { escrowAgentEncryptionKey } from "./agentGrants";
import { addressOfPrivateKey, encryptionPublicKeyFromPrivateKey, ecdhSharedSecret } from "./curve";
import { deriveCollectionKey, deriveMasterEncryptionKey, deriveStorageVaultKey, deriveVaultKey } from "./derivation";
import { buildAddressEnvelope, buildAgentEnvelope, buildOwnerEnvelope, hashDataKey } from "./envelopes";
import { hexToBytes } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { MASTER_KEY_REQUIRED, decryptCapableAddresses, recoverDataKey, recoverOwnerDataKey, recoverOwnerDataKeyBase64, type EnvelopeGateway } from "./recoverDataKey";

const INTENT = "cd".repeat(32);
const CHAIN = "zelk-testnet-v2";
const SIGNING = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const MASTER = addressOfPrivateKey(SIGNING);
const MEK = deriveMasterEncryptionKey(SIGNING);
const AGENT_SIGNING = "77".repeat(32);
const AGENT = addressOfPrivateKey(AGENT_SIGNING);
const AGENT_ENC = "88".repeat(32);
const DATA_KEY = hexToBytes("5a".repeat(32));
const OTHER_KEY = hexToBytes("5b".repeat(32));

function gateway(intent: Record<string, unknown>, envelopes: Record<string, unknown>[]): EnvelopeGateway & { filters: unknown[] } {
  const filters: unknown[] = [];
  return {
    filters,
    getIntent: async () => ({ intent }),
    listKeyEnvelopes: async (filter) => {
      filters.push(filter);
      return { envelopes };
    },
  };
}

const vault = () => deriveVaultKey(MEK, MASTER, CHAIN);

async function agentRecord() {
  const escrow = await escrowAgentEncryptionKey(await vault(), AGENT_ENC, AGENT);
  return {
    agent_pub: encryptionPublicKeyFromPrivateKey(AGENT_SIGNING).compressed,
    escrowed_agent_enc_key: escrow.escrowedAgentEncKey,
    escrow_nonce: escrow.escrowNonce,
    escrow_algorithm: escrow.escrowAlgorithm,
  };
}

describe("recoverDataKey", () => {
  const hashed = async () => ({ encryption: { key_hash: "0x" + (await hashDataKey(DATA_KEY)) } });

  it("gives nothing for a public file", async () => {
    expect(await recoverDataKey(gateway({ encryption: {} }, []), INTENT, { masterAddress: MASTER })).toBeNull();
  });

  it("opens the address envelope through the native ECDH first", async () => {
    const env = await buildAddressEnvelope(INTENT, "0xother", DATA_KEY, MASTER, encryptionPublicKeyFromPrivateKey(MEK).compressed);
    const asked: string[] = [];
    const key = await recoverDataKey(gateway(await hashed(), [envelopeChainForm(env)]), INTENT, {
      masterAddress: MASTER.toUpperCase().replace("0X", "0x"),
      ecdhSharedSecret: async (peer) => {
        asked.push(peer);
        return ecdhSharedSecret(MEK, peer);
      },
    });
    expect(bytesToHexString(key as Uint8Array)).toBe(bytesToHexString(DATA_KEY));
    expect(asked).toEqual([env.ephemeralPublicKey]);
  });

  it("opens the owner envelope under the vault key derived from the encryption key", async () => {
    const env = await buildOwnerEnvelope(INTENT, MASTER, DATA_KEY, await vault());
    const key = await recoverDataKey(gateway(await hashed(), [envelopeChainForm(env)]), INTENT, { masterAddress: MASTER, masterEncryptionPrivateKey: MEK, chainId: CHAIN });
    expect(bytesToHexString(key as Uint8Array)).toBe(bytesToHexString(DATA_KEY));
  });

  it("opens an agent envelope through the agent's escrow", async () => {
    const agentVault = await deriveVaultKey(AGENT_ENC, AGENT, CHAIN);
    const env = await buildAgentEnvelope(INTENT, MASTER, AGENT, DATA_KEY, agentVault);
    const broken = { ...(await agentRecord()), escrow_nonce: "AAAAAAAAAAAAAAAA" };
    const key = await recoverDataKey(gateway(await hashed(), [envelopeChainForm(env)]), INTENT, {
      masterAddress: MASTER,
      masterVaultKey: await vault(),
      chainId: CHAIN,
      agentKeys: [broken, { agent_pub: "zz" }, await agentRecord()],
    });
    expect(bytesToHexString(key as Uint8Array)).toBe(bytesToHexString(DATA_KEY));
  });

  it("falls back to the collection key", async () => {
    const collectionKey = await deriveCollectionKey(await vault(), "col-1");
    const env = await buildOwnerEnvelope(INTENT, MASTER, DATA_KEY, collectionKey);
    const key = await recoverDataKey(gateway({ ...(await hashed()), collection_id: "col-1" }, [envelopeChainForm(env)]), INTENT, { masterAddress: MASTER, masterVaultKey: await vault() });
    expect(bytesToHexString(key as Uint8Array)).toBe(bytesToHexString(DATA_KEY));
  });

  it.each([
    ["an envelope of another key, even when it opens", async () => [envelopeChainForm(await buildOwnerEnvelope(INTENT, MASTER, OTHER_KEY, await vault()))]],
    ["a revoked envelope", async () => [envelopeChainForm(await buildOwnerEnvelope(INTENT, MASTER, DATA_KEY, await vault()), { revoked: true })]],
    ["an envelope whose own hash is another", async () => [envelopeChainForm(await buildOwnerEnvelope(INTENT, MASTER, DATA_KEY, await vault()), { data_key_hash: await hashDataKey(OTHER_KEY) })]],
    ["a share envelope", async () => [envelopeChainForm({ ...(await buildOwnerEnvelope(INTENT, MASTER, DATA_KEY, await vault())), recipientType: "share" })]],
    ["no envelopes", async () => []],
  ])("accepts nothing from %s", async (_name, envelopes) => {
    expect(await recoverDataKey(gateway(await hashed(), await envelopes()), INTENT, { masterAddress: MASTER, masterVaultKey: await vault() })).toBeNull();
  });

  it("needs a master key", async () => {
    const env = await buildOwnerEnvelope(INTENT, MASTER, DATA_KEY, await vault());
    await expect(recoverDataKey(gateway(await hashed(), [envelopeChainForm(env)]), INTENT, { masterAddress: MASTER })).rejects.toThrow(MASTER_KEY_REQUIRED);
  });

  it("lists the readers", async () => {
    const owner = await buildOwnerEnvelope(INTENT, MASTER, DATA_KEY, await vault());
    const envelopes = [
      envelopeChainForm(owner),
      envelopeChainForm({ ...owner, recipient: MASTER.toUpperCase() }),
      envelopeChainForm({ ...owner, recipient: "0xB", recipientType: "address" }, { revoked: true }),
      envelopeChainForm({ ...owner, recipient: "0xC", recipientType: "agent" }),
    ];
    expect(await decryptCapableAddresses(gateway({}, envelopes), INTENT)).toEqual([MASTER, "0xb"]);
  });
});

describe("the older owner path", () => {
  it("opens the first owner envelope under the legacy vault key", async () => {
    const legacy = await deriveStorageVaultKey(MEK, MASTER);
    const env = await buildOwnerEnvelope(INTENT, MASTER, DATA_KEY, legacy);
    const gw = gateway({}, [envelopeChainForm({ ...env, recipientType: "agent" }), envelopeChainForm(env)]);
    expect(bytesToHexString(await recoverOwnerDataKey(gw, INTENT, MASTER, MEK))).toBe(bytesToHexString(DATA_KEY));
    expect(gw.filters[0]).toEqual({ intentId: INTENT, recipient: MASTER, recipientType: "owner" });
    expect(await recoverOwnerDataKeyBase64(gw, INTENT, MASTER, "", legacy)).toBe(Buffer.from(DATA_KEY).toString("base64"));
  });

  it.each([
    ["", "k", "owner and a master key are required to recover the data key"],
    [MASTER, "", "owner and a master key are required to recover the data key"],
    [MASTER, "k", "owner key envelope not found"],
  ])("refuses owner %j with key %j", async (owner, keyText, message) => {
    await expect(recoverOwnerDataKey(gateway({}, []), INTENT, owner, keyText)).rejects.toThrow(message);
  });
});
