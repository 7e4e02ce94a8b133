// Receiving-key registration: the lookup's normal form, the first registration without a
// question, and a registered key of another device replaced only when the user agrees.
import { json } from "../testing/fakeFetch";
import { addressToBech32 } from "../chain/tx/addresses";
import { privateKeyAddress } from "../chain/tx/keys";
import { stringField } from "../chain/tx/protobuf";
import { LOCAL_GW, localGateway } from "../testing/localGateway";
import { keyTxSigner } from "../../test/txSigner";
import { encryptionPublicKeyFromPrivateKey } from "../keys/curve";
import { deriveMasterEncryptionKey } from "../keys/derivation";
import { resolveEncryptionPublicKey } from "./ownEncryptionKey";
import { ensureEncryptionKeyRegistered } from "./receiving";
import { normalizeRegisteredKey } from "./receivingKeyText";
import { receivingEnabled, registeredEncryptionPublicKey } from "./registeredKey";

const KEY = "0x" + "71".repeat(32);
const ADDRESS = privateKeyAddress(KEY);
const OWN = encryptionPublicKeyFromPrivateKey(deriveMasterEncryptionKey(KEY)).compressed;
const OTHER = encryptionPublicKeyFromPrivateKey("0x" + "72".repeat(32)).compressed;
const LOOKUP = `${LOCAL_GW}/agent-keys/encryption-key?owner=${ADDRESS}`;

function gateway(registered: unknown) {
  const gw = localGateway([ADDRESS]);
  gw.net.script(LOOKUP, registered === null ? json(404, { error: "not found" }) : json(200, { encryption_public_key: registered }));
  return gw;
}

describe("registered keys", () => {
  it.each([
    ["0x" + OWN.toUpperCase(), OWN],
    [` ${OWN} `, OWN],
    ["04" + "ab".repeat(32), null],
    [OWN.slice(0, 64), null],
    [7, null],
  ])("normalizeRegisteredKey(%j)", (text, want) => {
    expect(normalizeRegisteredKey(text)).toBe(want);
  });

  it("reads 404 as none and passes other errors through", async () => {
    await expect(registeredEncryptionPublicKey(gateway(null).api, ADDRESS)).resolves.toBeNull();
    const broken = localGateway([ADDRESS]);
    broken.net.script(LOOKUP, json(400, { error: "bad owner" }));
    await expect(registeredEncryptionPublicKey(broken.api, ADDRESS)).rejects.toThrow();
  });

  it("resolves the own key from the signing key or takes the given one", () => {
    expect(resolveEncryptionPublicKey({ privateKey: KEY })).toBe(OWN);
    expect(resolveEncryptionPublicKey({ encryptionPublicKey: "0X" + OTHER.toUpperCase() })).toBe(OTHER);
    expect(() => resolveEncryptionPublicKey({})).toThrow("a private key or a signer is required");
  });
});

describe("ensureEncryptionKeyRegistered", () => {
  it("sends nothing when the own key is registered, in any letter case", async () => {
    const gw = gateway("0x" + OWN.toUpperCase());
    await expect(ensureEncryptionKeyRegistered(gw.api, { address: ADDRESS, privateKey: KEY })).resolves.toEqual({ sent: false, replacedPublicKey: null, keptPublicKey: null });
    expect(gw.sent()).toHaveLength(0);
    await expect(receivingEnabled(gw.api, { address: ADDRESS, privateKey: KEY })).resolves.toBe(true);
  });

  it("registers an account's first key without asking", async () => {
    const gw = gateway(null);
    const asked: string[] = [];
    const result = await ensureEncryptionKeyRegistered(gw.api, {
      address: ADDRESS,
      signer: keyTxSigner(KEY),
      encryptionPublicKey: OWN,
      confirmReplace: async (k) => (asked.push(k), false),
    });
    expect(result).toEqual({ sent: true, replacedPublicKey: null, keptPublicKey: null });
    expect(asked).toEqual([]);
    const [tx] = gw.sent();
    expect([tx!.memo, tx!.gas]).toEqual(["zelk-encryption-key", 300_000n]);
    expect(tx!.messages[0]!.typeUrl).toBe("/zelk.agentkey.v1.MsgRegisterEncryptionKey");
    expect([stringField(tx!.messages[0]!.fields, 1), stringField(tx!.messages[0]!.fields, 2)]).toEqual([addressToBech32(ADDRESS), OWN]);
  });

  // Replacing a registered key makes shares sealed to it unreadable: it needs the user's yes.
  it.each([
    ["without a question to ask", undefined, { sent: false, replacedPublicKey: null, keptPublicKey: OTHER }, 0],
    ["when the user declines", async () => false, { sent: false, replacedPublicKey: null, keptPublicKey: OTHER }, 0],
    ["when the user agrees", async () => true, { sent: true, replacedPublicKey: OTHER, keptPublicKey: null }, 1],
  ])("keeps or replaces another device's key %s", async (_name, confirmReplace, want, sent) => {
    const gw = gateway(OTHER);
    const options = confirmReplace ? { address: ADDRESS, privateKey: KEY, confirmReplace } : { address: ADDRESS, privateKey: KEY };
    await expect(ensureEncryptionKeyRegistered(gw.api, options)).resolves.toEqual(want);
    expect(gw.sent()).toHaveLength(sent);
  });

  it.each([
    [{ address: "cosmos1xyz", privateKey: KEY }, "encryption key registration needs the owner as a 0x account address"],
    [{ address: privateKeyAddress("0x" + "73".repeat(32)), privateKey: KEY }, "encryption key registration would be signed by a key that does not belong to this account"],
    [{ address: ADDRESS, encryptionPublicKey: OWN }, "encryption key registration needs a private key or a signer"],
  ])("refuses %j", async (options, text) => {
    await expect(ensureEncryptionKeyRegistered(gateway(null).api, options)).rejects.toThrow(text);
  });

  it("fails with the chain's text when the registration is refused", async () => {
    const gw = gateway(null);
    gw.broadcastAnswers(json(200, { code: 5, raw_log: "insufficient funds" }));
    await expect(ensureEncryptionKeyRegistered(gw.api, { address: ADDRESS, privateKey: KEY })).rejects.toThrow("register_encryption_key failed (code 5): insufficient funds");
  });
});
