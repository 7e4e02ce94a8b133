// Shares through the transaction layer: the owner's envelope put as one local transaction
// whose authorisation recovers to the owner, the chain's refusal of it, and the revocation.
import { json } from "../testing/fakeFetch";
import { addressToBech32 } from "../chain/tx/addresses";
import { privateKeyAddress, publicKeyAddress, recoverPublicKey } from "../chain/tx/keys";
import { firstBytes, stringField, varintField } from "../chain/tx/protobuf";
import { LOCAL_GW, localGateway } from "../testing/localGateway";
import { keyTxSigner } from "../../test/txSigner";
import { createHash } from "node:crypto";
import { createEnvelopeDigest } from "../keys/envelopeAuth";
import { bytesToHexString } from "../encoding/hex";
import { createGatewayShare, revokeShare } from "./shareTx";

const KEY = "0x" + "81".repeat(32);
const OWNER = privateKeyAddress(KEY).toLowerCase();
const INTENT = "ef".repeat(32);
const SHARE = "5a".repeat(32);
const OLDER_SHARE = "6b".repeat(32);
const DATA_KEY = new Uint8Array(32).fill(3);
const EVM_CHAIN_ID = 0x1a2b;

function gateway() {
  const gw = localGateway([OWNER]);
  gw.net.script(`${LOCAL_GW}/evm/`, json(200, { jsonrpc: "2.0", id: 1, result: "0x" + EVM_CHAIN_ID.toString(16) }));
  gw.net.script(`${LOCAL_GW}/shares?owner=${OWNER}`, json(200, { shares: [{ share_id: OLDER_SHARE, intent_id: INTENT, created_at_unix: 5 }] }));
  return gw;
}

const options = { intentId: INTENT, owner: OWNER, dataKey: DATA_KEY, shareBaseUrl: "zelk://open", includeSecretInUrl: true };

describe("createGatewayShare", () => {
  it("puts a passcode envelope signed by the owner in one local transaction", async () => {
    const gw = gateway();
    // The gateway lists a share by id once its block is in: here at the second look.
    let looks = 0;
    const asked: unknown[] = [];
    vi.spyOn(gw.api, "listShares").mockImplementation(async (filter) => {
      asked.push(filter);
      looks += 1;
      return { shares: looks < 2 ? [] : [{ share_id: filter?.shareId, intent_id: INTENT, created_at_unix: 6 }] };
    });
    const share = await createGatewayShare(gw.api, { ...options, signer: keyTxSigner(KEY) });
    const [tx] = gw.sent();
    expect([tx!.memo, tx!.gas]).toEqual(["zelk-share", 300_000n]);
    const [put] = tx!.messages;
    expect(put!.typeUrl).toBe("/zelk.storage.MsgPutKeyEnvelope");
    const f = put!.fields;
    expect(stringField(f, 1)).toBe(addressToBech32(OWNER));
    expect(varintField(f, 4)).toBe(5n);
    expect(stringField(f, 5)).toBe("AES-256-GCM/share-wrap-v1");
    // The signature over the fields as sent recovers to the owner under the chain's EVM id.
    const digest = createEnvelopeDigest(
      {
        intentId: bytesToHexString(firstBytes(f, 2)!),
        recipient: "0x" + bytesToHexString(firstBytes(f, 3)!),
        recipientType: "share",
        algorithm: stringField(f, 5),
        encryptedDataKey: firstBytes(f, 6)!,
        dataKeyHash: bytesToHexString(firstBytes(f, 7)!),
        nonce: firstBytes(f, 8)!,
        ephemeralPublicKey: new Uint8Array(0),
        salt: firstBytes(f, 10)!,
        listingId: "",
        keyEpoch: 0,
        expiresAt: 0,
      },
      EVM_CHAIN_ID,
    );
    const signature = firstBytes(f, 15)!;
    expect(signature[64]).toBeGreaterThanOrEqual(27);
    const rsv = new Uint8Array([...signature.subarray(0, 64), signature[64]! - 27]);
    expect(publicKeyAddress(recoverPublicKey(digest, rsv)).toLowerCase()).toBe(OWNER);
    // The link names the envelope this transaction put (the chain's id of it), never an older share.
    const id = createHash("sha256").update("ostrel/storage/envelope/direct").update(digest).digest("hex");
    expect(share.shareId).toBe(id);
    expect(share.url).toBe(`zelk://open/share/${id}#key=${share.accessCode}`);
    expect(asked).toEqual([{ shareId: id }, { shareId: id }]);
  }, 20_000);

  it("fails with the block's text when the chain refuses the put in its block", async () => {
    const gw = gateway();
    gw.net.script(`${LOCAL_GW}/txs/ABCD/result`, json(200, { code: 5, log: "envelope row cap reached" }));
    vi.spyOn(gw.api, "listShares").mockResolvedValue({ shares: [] });
    await expect(createGatewayShare(gw.api, { ...options, privateKey: KEY })).rejects.toThrow("share transaction failed (code 5): envelope row cap reached");
  });

  it("fails with the chain's text and looks up no share when the put is refused", async () => {
    const gw = gateway();
    gw.broadcastAnswers(json(200, { code: 6, raw_log: "intent is not encrypted" }));
    await expect(createGatewayShare(gw.api, { ...options, privateKey: KEY })).rejects.toThrow("share transaction failed (code 6): intent is not encrypted");
    expect(gw.net.calls.some((c) => c.url.includes("/shares?"))).toBe(false);
  });
});

describe("revokeShare", () => {
  it("sends one MsgRevokeShare with the share id's bytes", async () => {
    const gw = localGateway([OWNER]);
    await expect(revokeShare(gw.api, { owner: OWNER, privateKey: KEY, shareId: "0x" + SHARE })).resolves.toMatchObject({ txhash: "ABCD" });
    const [tx] = gw.sent();
    expect([tx!.memo, tx!.gas]).toEqual(["zelk-revoke-share", 300_000n]);
    expect(tx!.messages[0]!.typeUrl).toBe("/zelk.storage.MsgRevokeShare");
    expect(stringField(tx!.messages[0]!.fields, 1)).toBe(addressToBech32(OWNER));
    expect(bytesToHexString(firstBytes(tx!.messages[0]!.fields, 2)!)).toBe(SHARE);
  });

  it.each([
    ["a short id", { shareId: "abcd" }, "share id is not 32 bytes of hex: abcd", 0],
    ["a refusal", { shareId: SHARE, refuse: true }, "share_revoked failed (code 4): share not found", 1],
  ])("fails on %s", async (_name, o, text, sent) => {
    const gw = localGateway([OWNER]);
    if ("refuse" in o) gw.broadcastAnswers(json(200, { code: 4, raw_log: "share not found" }));
    await expect(revokeShare(gw.api, { owner: OWNER, privateKey: KEY, shareId: o.shareId })).rejects.toThrow(text);
    expect(gw.sent()).toHaveLength(sent);
  });
});
