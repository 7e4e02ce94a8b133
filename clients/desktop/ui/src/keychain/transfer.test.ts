// Ownership transfer against a routed fake gateway: the steps, each error code, the address
// envelope that goes with a private file (opened by the new owner's key) and the confirmation.
import { base64ToBytes } from "../encoding/base64";
import { envelopeChainForm } from "../../test/envelopeChainForm";
import { ROUTED_GW, routedGateway } from "../testing/routedGateway";
import { keyTxSigner } from "../../test/txSigner";
import { accountBech32 } from "../chain/tx/addresses";
import { MSG } from "../chain/tx/jsonMessages";
import { privateKeyAddress } from "../chain/tx/keys";
import { encryptionPublicKeyFromPrivateKey } from "../keys/curve";
import { buildOwnerEnvelope, ecdhUnwrap, hashDataKey } from "../keys/envelopes";
import { bytesToHexString } from "../encoding/hex";
import { TRANSFER_ERROR, normalizeAddress, transferOwnership } from "./transfer";

const OWNER_KEY = "0x" + "61".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY).toLowerCase();
const NEW_ENC = "0x" + "62".repeat(32);
const NEW_OWNER = privateKeyAddress("0x" + "63".repeat(32)).toLowerCase();
const ID = "cd".repeat(32);
const VAULT = new Uint8Array(32).fill(9);
const DATA_KEY = new Uint8Array(32).fill(5);

async function chain(o: { encrypted?: boolean; status?: string; storage?: string; user?: string; moves?: boolean } = {}) {
  const gw = routedGateway();
  const intent: Record<string, unknown> = { user: o.user ?? OWNER, status: o.status ?? "finalized", storage_status: o.storage ?? "active" };
  if (o.encrypted ?? true) {
    intent.encryption = { key_hash: "0x" + (await hashDataKey(DATA_KEY)) };
    gw.envelopes.push(envelopeChainForm(await buildOwnerEnvelope(ID, OWNER, DATA_KEY, VAULT)));
  }
  gw.intents.set(ID, intent);
  gw.encryptionKeys.set(NEW_OWNER, encryptionPublicKeyFromPrivateKey(NEW_ENC).compressed);
  gw.onBroadcast = () => {
    if (o.moves ?? true) intent.user = NEW_OWNER.toUpperCase().replace("0X", "0x");
    return { txhash: "BEEF", code: 0 };
  };
  return gw;
}

const base = { intentId: ID, owner: OWNER, newOwner: NEW_OWNER, masterVaultKey: VAULT, confirmWaitMs: 1, inclusion: { intervalMs: 1 } };

describe("transferOwnership", () => {
  it("reads the new owner once the transfer's block is in, however long the block takes", async () => {
    const gw = await chain({ encrypted: false, moves: false });
    const intent = gw.intents.get(ID)!;
    let polls = 0;
    // The block is in at the fourth read of its result; only then does the intent move.
    gw.onTxResult = () => {
      polls += 1;
      if (polls < 4) return false;
      intent.user = NEW_OWNER;
      return true;
    };
    const result = await transferOwnership(gw.api, { ...base, privateKey: OWNER_KEY });
    expect(result.newOwner).toBe(NEW_OWNER);
    expect(polls).toBe(4);
  });

  it("a transfer refused in its block is the rejection, not an unapplied one", async () => {
    const gw = await chain({ encrypted: false });
    gw.txCode = 5;
    await expect(transferOwnership(gw.api, { ...base, privateKey: OWNER_KEY })).rejects.toThrow(TRANSFER_ERROR.rejected);
  });

  it("gives a private file's new owner an envelope it can open, then moves the intent", async () => {
    const gw = await chain();
    const steps: string[] = [];
    const signer = keyTxSigner(OWNER_KEY);
    const result = await transferOwnership(gw.api, { ...base, masterSigner: signer, onStep: (s) => steps.push(s) });
    expect(result).toEqual({ txhash: "BEEF", intentId: ID, newOwner: NEW_OWNER, envelopeWritten: true });
    expect(steps).toEqual(["checking", "recovering_key", "envelope", "broadcast"]);
    const [build] = gw.builds as { memo: string; messages: { type_url: string; value: Record<string, unknown> }[] }[];
    expect(build!.memo).toBe("zelk-transfer");
    expect(build!.messages.map((m) => m.type_url)).toEqual([MSG.putKeyEnvelope, MSG.transferIntent]);
    const put = build!.messages[0]!.value;
    expect(bytesToHexString(base64ToBytes(String(put.recipient)))).toBe(NEW_OWNER.slice(2));
    const opened = await ecdhUnwrap(
      {
        algorithm: String(put.algorithm),
        encryptedDataKey: String(put.encrypted_data_key),
        nonce: String(put.nonce),
        ephemeralPublicKey: bytesToHexString(base64ToBytes(String(put.ephemeral_public_key))),
        salt: bytesToHexString(base64ToBytes(String(put.salt))),
      },
      NEW_ENC,
      NEW_OWNER,
    );
    expect(opened).toEqual(DATA_KEY);
    // Two digests signed: the envelope's authorisation and the transaction.
    expect(signer.digests).toHaveLength(2);
  });

  // The chain's view of a public intent carries an empty encryption record.
  it.each([
    ["without an encryption record", undefined],
    ["with the chain's empty encryption record", {}],
  ])("sends only the move for a public file %s", async (_name, record) => {
    const gw = await chain({ encrypted: false });
    if (record) gw.intents.get(ID)!.encryption = record;
    const result = await transferOwnership(gw.api, { ...base, privateKey: OWNER_KEY });
    expect(result.envelopeWritten).toBe(false);
    expect((gw.builds[0] as { messages: { type_url: string }[] }).messages.map((m) => m.type_url)).toEqual([MSG.transferIntent]);
  });

  // The node's gateway names the intent's user in the chain's bech32 form.
  it("takes the intent's user in bech32, before and after the move", async () => {
    const gw = await chain({ encrypted: false, user: accountBech32(OWNER) });
    gw.onBroadcast = () => {
      gw.intents.get(ID)!.user = accountBech32(NEW_OWNER);
      return { txhash: "BEEF", code: 0 };
    };
    const result = await transferOwnership(gw.api, { ...base, privateKey: OWNER_KEY });
    expect(result.newOwner).toBe(NEW_OWNER);
    await expect(transferOwnership((await chain({ user: accountBech32(NEW_OWNER) })).api, { ...base, privateKey: OWNER_KEY })).rejects.toThrow(TRANSFER_ERROR.notOwner);
  });

  it("writes no envelope for a new owner that holds a live one, and needs no registered key then", async () => {
    const gw = await chain();
    gw.encryptionKeys.clear();
    gw.envelopes.push({ recipient: NEW_OWNER.toUpperCase().replace("0X", "0x"), recipient_type: "address", algorithm: "AES-256-GCM/ecdh-wrap-v1", revoked: false });
    const result = await transferOwnership(gw.api, { ...base, privateKey: OWNER_KEY });
    expect(result.envelopeWritten).toBe(false);
  });

  it.each([
    ["to the same address in another case", { newOwner: OWNER.toUpperCase().replace("0X", "0x") }, {}, TRANSFER_ERROR.self],
    ["to a malformed address", { newOwner: "0x1234" }, {}, TRANSFER_ERROR.badAddress],
    ["to the zero address", { newOwner: "0x" + "0".repeat(40) }, {}, TRANSFER_ERROR.zeroAddress],
    ["of someone else's file", {}, { user: NEW_OWNER }, TRANSFER_ERROR.notOwner],
    ["of an unfinished file", {}, { status: "pending" }, TRANSFER_ERROR.notFinalized],
    ["of a terminating file", {}, { storage: "terminating" }, TRANSFER_ERROR.notFinalized],
    ["of a listed file", { listingActive: { [ID]: true } }, {}, TRANSFER_ERROR.listed],
    ["without a key that opens it", { masterVaultKey: new Uint8Array(32).fill(1) }, {}, TRANSFER_ERROR.keyUnrecoverable],
    ["without any key source", { masterVaultKey: undefined }, {}, TRANSFER_ERROR.keyUnrecoverable],
    ["without a key to sign the envelope", { privateKey: undefined }, {}, TRANSFER_ERROR.keyUnrecoverable],
  ])("refuses a transfer %s before sending anything", async (_name, options, intent, code) => {
    const gw = await chain(intent);
    await expect(transferOwnership(gw.api, { ...base, privateKey: OWNER_KEY, ...options })).rejects.toThrow(code);
    expect(gw.builds).toHaveLength(0);
  });

  it("refuses a new owner without a registered key", async () => {
    const gw = await chain();
    gw.encryptionKeys.clear();
    await expect(transferOwnership(gw.api, { ...base, privateKey: OWNER_KEY })).rejects.toThrow(TRANSFER_ERROR.recipientNotReady);
  });

  it("reports a refused transaction and one the chain does not show", async () => {
    const refused = await chain();
    refused.onBroadcast = () => ({ code: 13, raw_log: "insufficient fee" });
    await expect(transferOwnership(refused.api, { ...base, privateKey: OWNER_KEY })).rejects.toThrow(TRANSFER_ERROR.rejected);
    const stuck = await chain({ moves: false });
    await expect(transferOwnership(stuck.api, { ...base, privateKey: OWNER_KEY })).rejects.toThrow(TRANSFER_ERROR.notApplied);
    // The check, the key recovery's own read, then three confirming reads.
    expect(stuck.paths.filter((p) => p === `GET /intents/${ID}`)).toHaveLength(5);
  });

  it("normalizeAddress keeps the address in lower case", () => {
    expect(normalizeAddress(` ${NEW_OWNER.toUpperCase().replace("0X", "0x")} `)).toBe(NEW_OWNER);
    expect(ROUTED_GW).toMatch(/^http/);
  });
});
