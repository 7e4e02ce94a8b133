// @vitest-environment node
// Key operations of the web interface against fakenet's gateway and chain node over loopback:
// an ownership transfer's checks and codes (the fake gateway's intent records stay as the state
// file wrote them, so a transfer the node accepted is reported as not applied), and a first
// receiving-key registration, signed in the interface and accepted by the node.
import { ChainApi } from "../../src/chain/chainApi";
import { addressToBech32 } from "../../src/chain/tx/addresses";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { ensureEncryptionKeyRegistered } from "../../src/keychain/receiving";
import { TRANSFER_ERROR, transferOwnership } from "../../src/keychain/transfer";
import { keyTxSigner } from "../txSigner";
import { type Fakenet, fakenetBinary, startFakenet } from "../../src/testing/startFakenet";

const KEY = "0x" + "00".repeat(31) + "02";
const OWNER = privateKeyAddress(KEY).toLowerCase();
const NEW_OWNER = "0x" + "6e".repeat(20);
const PUBLIC_FILE = "61".repeat(32);
const OTHERS_FILE = "62".repeat(32);
const PENDING_FILE = "63".repeat(32);

const intent = (user: string, status = "finalized") => ({ user, status, storage_status: "active" });
const state = {
  chain_id: "zelk-testnet-v2",
  gateway: { intents: { [PUBLIC_FILE]: intent(OWNER), [OTHERS_FILE]: intent(NEW_OWNER), [PENDING_FILE]: intent(OWNER, "pending") } },
  chain: {
    accounts: [{ address: addressToBech32(OWNER), account_number: "3", sequence: "0" }],
    balances: [{ address: addressToBech32(OWNER), denom: "wei", amount: "1000000000000000000000" }],
  },
  evm: { chain_id: 62026 },
};

describe.skipIf(fakenetBinary() === undefined)("key operations against fakenet", () => {
  let net: Fakenet;
  let api: ChainApi;
  beforeAll(async () => {
    net = await startFakenet(state);
    api = new ChainApi(net.gateway);
  });
  afterAll(async () => {
    await net?.stop();
  });

  it.each([
    ["someone else's file", OTHERS_FILE, TRANSFER_ERROR.notOwner],
    ["an unfinished file", PENDING_FILE, TRANSFER_ERROR.notFinalized],
    ["a file the gateway does not know", "64".repeat(32), "intent not found"],
  ])("refuses to transfer %s before signing", async (_name, id, text) => {
    const signer = keyTxSigner(KEY);
    await expect(transferOwnership(api, { intentId: id, owner: OWNER, newOwner: NEW_OWNER, masterSigner: signer, confirmWaitMs: 1 })).rejects.toThrow(text);
    expect(signer.digests).toHaveLength(0);
  });

  it("sends a public file's transfer through the gateway's build and reports that the owner did not change", async () => {
    const signer = keyTxSigner(KEY);
    const steps: string[] = [];
    // The scripted gateway knows only refused transactions: the transfer's block is waited for
    // briefly, then the owner is read.
    const inclusion = { timeoutMs: 200, intervalMs: 20 };
    await expect(transferOwnership(api, { intentId: PUBLIC_FILE, owner: OWNER, newOwner: NEW_OWNER, masterSigner: signer, confirmWaitMs: 1, inclusion, onStep: (s) => steps.push(s) })).rejects.toThrow(
      TRANSFER_ERROR.notApplied,
    );
    expect(steps).toEqual(["checking", "broadcast"]);
    expect(signer.digests).toHaveLength(1);
    await expect(api.getAccount(addressToBech32(OWNER))).resolves.toMatchObject({ nonce: "1" });
  });

  it("registers an account's first receiving key without asking", async () => {
    let asked = false;
    const result = await ensureEncryptionKeyRegistered(api, {
      address: OWNER,
      signer: keyTxSigner(KEY),
      encryptionPublicKey: "02" + "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
      confirmReplace: async () => (asked = true),
    });
    expect(result).toEqual({ sent: true, replacedPublicKey: null, keptPublicKey: null });
    expect(asked).toBe(false);
    await expect(api.getAccount(addressToBech32(OWNER))).resolves.toMatchObject({ nonce: "2" });
  });
});
