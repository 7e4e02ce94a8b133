// The share flows without the screen: the refusals before a dialog, the fingerprints, a share's
// creation through the queue, opening shares of both kinds by link, id and code or by address,
// and the lists of the shares view.
import { envelopeChainForm } from "../../../../test/envelopeChainForm";
import { keyTxSigner } from "../../../../test/txSigner";
import { addressOfPrivateKey, ecdhSharedSecret, encryptionPublicKeyFromPrivateKey } from "../../../keys/curve";
import { deriveMasterEncryptionKey } from "../../../keys/derivation";
import { buildAddressEnvelope, type EnvelopeRecord } from "../../../keys/envelopes";
import { hexToBytes, toBase64 } from "../../../keys/keyBytes";
import { buildPasscodeEnvelope, type CreateShareOptions, type CreatedShare } from "../../../keys/shares";
import { aesGcmSeal } from "../../../keys/aesGcm";
import { ADDRESS_WRAP_ALGORITHM, PASSCODE_WRAP_ALGORITHM, deriveAddressLinkWrappingKey, derivePasscodeWrappingKey } from "../../../keys/legacyShares";
import type { AssetRecord } from "../../store/types";
import {
  ShareError,
  addressShareFingerprint,
  addressShareRefusal,
  canRevoke,
  listMyShares,
  listSharesToMe,
  openReceivedShare,
  openShareRequest,
  openShareWithCode,
  passcodeShareFingerprint,
  passcodeShareRefusal,
  readUntilEnabled,
  revokeShareFingerprint,
  runAddressShare,
  runPasscodeShare,
  shareScopeHonored,
  shareRowsOf,
  type ShareDeps,
} from "./shareFlows";

const OWNER_KEY = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const OWNER = addressOfPrivateKey(OWNER_KEY);
const FRIEND_KEY = "00".repeat(31) + "09";
const FRIEND = addressOfPrivateKey(FRIEND_KEY);
const FRIEND_ENC = deriveMasterEncryptionKey(FRIEND_KEY);
const INTENT = "ef".repeat(32);
const DATA_KEY = hexToBytes("5a".repeat(32));
const PASS_ID = "aa".repeat(32);
const ADDR_ID = "bb".repeat(32);

const privateFile: AssetRecord = { id: "a1", intentId: INTENT, fileName: "ledger.csv", access: "private", dataKeyBase64: toBase64(DATA_KEY) };
const publicFile: AssetRecord = { id: "a2", intentId: INTENT, fileName: "notes.pdf", access: "public" };

describe("before a share's dialog", () => {
  it.each([
    ["a private file with a wallet", privateFile, OWNER, null],
    ["a public file", publicFile, OWNER, "sh_err_not_private"],
    ["no wallet", privateFile, "", "sh_err_not_private"],
    ["no file", null, OWNER, "sh_err_not_private"],
    ["a private file not on the chain yet", { ...privateFile, intentId: "" }, OWNER, "sh_err_not_private"],
  ])("passcode share: %s", (_name, asset, address, refusal) => {
    expect(passcodeShareRefusal(asset, address)).toBe(refusal);
  });

  it.each([
    ["a recipient", privateFile, OWNER, "0xabc", null],
    ["a blank recipient", privateFile, OWNER, "  ", "sh_err_need_recipient"],
    ["no file", null, OWNER, FRIEND, "sh_err_need_recipient"],
    ["no wallet", privateFile, "", FRIEND, "sh_err_need_recipient"],
    ["a public file", publicFile, OWNER, FRIEND, "sh_err_not_private"],
    ["an address whose checksum does not hold", privateFile, OWNER, "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAfd", "wallet_err_address_checksum"],
    ["a checksum form", privateFile, OWNER, "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", null],
  ])("address share: %s", (_name, asset, address, recipient, refusal) => {
    expect(addressShareRefusal(asset, address, recipient)).toBe(refusal);
  });

  it.each([
    [passcodeShareFingerprint(INTENT), `share-passcode:${INTENT}`],
    [addressShareFingerprint(INTENT, " 0xAbC "), `share-address:${INTENT}:0xabc`],
    [revokeShareFingerprint(OWNER, ` ${PASS_ID} `), `share-revoke:${OWNER}:${PASS_ID}`],
  ])("fingerprint %s", (got, want) => {
    expect(got).toBe(want);
  });
});

function shareDeps(over: Partial<ShareDeps> = {}) {
  const paid: string[] = [];
  const made: CreateShareOptions[] = [];
  const steps: string[] = [];
  const deps: ShareDeps = {
    address: OWNER,
    runPaid: async (fingerprint, operation, summary) => {
      paid.push(fingerprint);
      // The PIN prompt is handed what the share signs.
      expect(summary).toBe(SUMMARY);
      return operation();
    },
    signer: async () => keyTxSigner("0x" + OWNER_KEY),
    dataKey: async (asset) => String(asset.dataKeyBase64),
    resolveRecipient: async (text) => (text === "friend.zelk" ? FRIEND : undefined),
    createShare: async (options): Promise<CreatedShare> => {
      made.push(options);
      return { shareId: PASS_ID, url: `zelk://open/share/${PASS_ID}`, accessCode: options.recipient ? "" : "code", recipient: options.recipient ?? "", intentId: options.intentId };
    },
    onStep: (step) => steps.push(step),
    ...over,
  };
  return { deps, paid, made, steps };
}

const SUMMARY = { action: "Generate share", facts: [{ label: "File", value: "notes.pdf" }] };

describe("creating a share", () => {
  it.each([false, true])("a passcode share with the full link %s puts the code in the link only when asked", async (fullLink) => {
    const { deps, paid, made, steps } = shareDeps();
    await runPasscodeShare(deps, privateFile, fullLink, SUMMARY);
    expect(paid).toEqual([`share-passcode:${INTENT}`]);
    expect(steps).toEqual(["sign"]);
    expect(made.map((m) => [m.intentId, m.owner, m.shareBaseUrl, m.includeSecretInUrl, m.recipient, toBase64(m.dataKey)])).toEqual([
      [INTENT, OWNER, "zelk://open", fullLink, undefined, toBase64(DATA_KEY)],
    ]);
  });

  it.each([
    ["an address", FRIEND, FRIEND],
    ["a name", "friend.zelk", FRIEND],
  ])("an address share to %s seals for the resolved address and never carries a code", async (_name, text, address) => {
    const { deps, paid, made } = shareDeps();
    await runAddressShare(deps, privateFile, text, SUMMARY);
    expect(paid).toEqual([`share-address:${INTENT}:${text.toLowerCase()}`]);
    expect(made.map((m) => [m.recipient, m.includeSecretInUrl])).toEqual([[address, false]]);
  });

  it.each([
    ["an unknown name", { text: "nobody.zelk" }, "sh_err_bad_recipient"],
    ["text that only holds an address", { text: `pay ${FRIEND} now` }, "sh_err_bad_recipient"],
    ["an address whose checksum does not hold", { text: "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAfd" }, "sh_err_bad_recipient"],
  ])("%s is refused with the recipient error", async (_name, { text }, key) => {
    const { deps, made } = shareDeps();
    const err = await runAddressShare(deps, privateFile, text, SUMMARY).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ShareError);
    expect((err as ShareError).key).toBe(key);
    expect(made).toEqual([]);
  });

  it("makes no share when its payment is refused", async () => {
    const stale = shareDeps({
      runPaid: async () => {
        throw new Error("Signature cancelled");
      },
    });
    await expect(runPasscodeShare(stale.deps, privateFile, false, SUMMARY)).rejects.toThrow("Signature cancelled");
    await expect(runAddressShare(stale.deps, privateFile, FRIEND, SUMMARY)).rejects.toThrow("Signature cancelled");
    expect(stale.made).toEqual([]);
    expect(stale.steps).toEqual([]);
  });

  it("a locked wallet signs nothing", async () => {
    const { deps, made } = shareDeps({ signer: async () => null });
    await expect(runPasscodeShare(deps, privateFile, false, SUMMARY)).rejects.toThrow("wallet is locked; unlock it before signing");
    expect(made).toEqual([]);
  });
});

// An envelope as the chain lists it: its bytes in hex, the KDF salt as the envelope's salt, the
// recipient as a bech32 account beside its EVM address.
function chainForm(e: EnvelopeRecord): Record<string, unknown> {
  const hex = (b64: string) => Buffer.from(b64, "base64").toString("hex");
  return {
    recipient: "zelk1recipientinbech32",
    recipient_evm: e.recipient,
    recipient_type: e.recipientType,
    algorithm: e.algorithm,
    encrypted_data_key: hex(e.encryptedDataKey),
    nonce: hex(e.nonce),
    data_key_hash: e.dataKeyHash,
    ephemeral_public_key: e.ephemeralPublicKey ?? "",
    salt: e.kdf ? hex(e.kdf.salt) : (e.salt ?? ""),
  };
}

// A gateway listing one passcode share and one share sealed to FRIEND, in the listing's form or
// the chain's.
async function gateway(form: (e: EnvelopeRecord) => Record<string, unknown> = (e) => envelopeChainForm(e)) {
  const passcode = await buildPasscodeEnvelope(INTENT, OWNER, DATA_KEY, "right-code", 0, "", 310_000);
  const address = await buildAddressEnvelope(INTENT, OWNER, DATA_KEY, FRIEND, encryptionPublicKeyFromPrivateKey(FRIEND_ENC).compressed, "");
  const byId: Record<string, EnvelopeRecord> = { [PASS_ID]: passcode, [ADDR_ID]: address };
  return {
    async listShares(filter: { shareId?: string }) {
      const envelope = filter.shareId ? byId[filter.shareId] : undefined;
      if (!envelope) return { shares: [], envelopes: [] };
      return { shares: [{ share_id: filter.shareId, intent_id: INTENT, data_key_hash: envelope.dataKeyHash }], envelopes: [form(envelope)] };
    },
  };
}

describe("opening a share", () => {
  const ecdh = async (peer: string) => ecdhSharedSecret(FRIEND_ENC, peer);
  const opened = { opened: { intentId: INTENT, dataKeyBase64: toBase64(DATA_KEY) } };

  it.each([
    ["a link with its code in the fragment", `zelk://open/share/${PASS_ID}#key=right-code`, "", OWNER, opened],
    ["an id with the typed code", PASS_ID, "  right-code ", OWNER, opened],
    ["a link whose code the typed one replaces", `zelk://open/share/${PASS_ID}#key=stale`, "right-code", OWNER, opened],
    ["an address share in the recipient's wallet, without a code", `zelk://open/share/${ADDR_ID}`, "", FRIEND, opened],
    ["no wallet", PASS_ID, "right-code", "", { error: { field: "id", key: "ak_no_wallet" } }],
    ["no share text", "  ", "", OWNER, { error: { field: "id", key: "sh_err_need_share_id" } }],
    ["a link without an id", "zelk://open/share/#key=x", "", OWNER, { error: { field: "id", key: "sh_err_need_share_id" } }],
    ["a passcode share without its code", PASS_ID, "", OWNER, { error: { field: "code", key: "sh_err_need_code" } }],
    ["an address share in another wallet", ADDR_ID, "", OWNER, { error: { field: "id", message: `this share is addressed to ${FRIEND}` } }],
    ["an unknown share", "cc".repeat(32), "x", OWNER, { error: { field: "id", message: "share not found" } }],
  ])("%s", async (_name, text, code, address, want) => {
    const api = await gateway();
    expect(await openReceivedShare({ api, address, ecdh }, text, code)).toEqual(want);
  });

  it.each([
    ["a passcode share with its code", PASS_ID, "right-code", OWNER],
    ["an address share in the recipient's wallet", ADDR_ID, "", FRIEND],
  ])("%s opens from the chain's own listing", async (_name, id, code, address) => {
    const api = await gateway(chainForm);
    expect(await openReceivedShare({ api, address, ecdh }, id, code)).toEqual(opened);
  });

  it.each([
    ["a gateway that times out", Object.assign(new Error("request timed out after 20000 ms"), { name: "TimeoutError" })],
    ["a gateway out of reach", new TypeError("Failed to fetch")],
    ["a gateway error", new Error("gateway unavailable (HTTP 502)")],
  ])("without a code, %s is said on the share, not taken for a missing password", async (_name, failure) => {
    const api = { listShares: async () => Promise.reject(failure) };
    const answer = await openReceivedShare({ api, address: OWNER, ecdh }, PASS_ID, "");
    expect(answer).toEqual({ error: { field: "id", message: failure.message } });
  });

  // The envelope that does not open with the code typed: the code is what to mend, said in the
  // person's words, not the decryption's own.
  it("a wrong code is an error on the code, in the page's text", async () => {
    const api = await gateway();
    const answer = await openReceivedShare({ api, address: OWNER, ecdh: null }, PASS_ID, "wrong-code");
    expect(answer).toEqual({ error: { field: "code", key: "sh_err_wrong_code" } });
  });

  it.each([
    [`zelk://open/share/${PASS_ID}#key=a`, "", { shareId: PASS_ID, code: "a" }],
    [`zelk://open/share/${PASS_ID}#key=a`, " b ", { shareId: PASS_ID, code: "b" }],
    [` ${PASS_ID} `, "", { shareId: PASS_ID, code: "" }],
  ])("openShareRequest(%s, %s)", (text, code, want) => {
    expect(openShareRequest(text, code)).toEqual(want);
  });
});

describe("the lists of the shares view", () => {
  const row = (id: string, extra: Record<string, unknown> = {}) => ({ share_id: id, intent_id: INTENT, owner_evm: OWNER, recipient_type: "share", created_at_unix: "100", ...extra });

  it("reads mode and times as the gateway gives them", () => {
    expect(shareRowsOf({ shares: [row(PASS_ID), row(ADDR_ID, { recipient_type: "address", recipient_evm: FRIEND, expires_at_unix: 200 }), { share_id: "" }, "junk"] })).toEqual([
      { shareId: PASS_ID, intentId: INTENT, mode: "link_fragment", recipient: "", createdAtUnix: 100, expiresAtUnix: 0, owner: OWNER, intentOwner: "", revoked: false },
      { shareId: ADDR_ID, intentId: INTENT, mode: "address", recipient: FRIEND, createdAtUnix: 100, expiresAtUnix: 200, owner: OWNER, intentOwner: "", revoked: false },
    ]);
  });

  it("asks by share owner when the gateway ignores the intent-owner filter, and drops revoked shares", async () => {
    const asked: unknown[] = [];
    const api = {
      async listShares(filter: Record<string, unknown>) {
        asked.push(filter);
        return { shares: [row(PASS_ID), row(ADDR_ID, { revoked: true })] };
      },
    };
    expect((await listMyShares(api, OWNER)).map((r) => r.shareId)).toEqual([PASS_ID]);
    expect(asked).toEqual([{ intentOwner: OWNER }, { owner: OWNER }]);
  });

  it("asks once when the filter is honoured", async () => {
    const asked: unknown[] = [];
    const api = {
      async listShares(filter: Record<string, unknown>) {
        asked.push(filter);
        return { shares: [row(PASS_ID, { intent_owner: OWNER })] };
      },
    };
    expect(await listMyShares(api, OWNER)).toHaveLength(1);
    expect(asked).toHaveLength(1);
  });

  it("lists as shares to the wallet only those sealed to its address by another", async () => {
    const api = {
      async listShares() {
        return {
          shares: [
            row(ADDR_ID, { recipient_type: "address", recipient_evm: FRIEND.toUpperCase().replace("0X", "0x") }),
            row(PASS_ID),
            row("cc".repeat(32), { recipient_type: "address", recipient_evm: FRIEND, owner_evm: FRIEND }),
          ],
        };
      },
    };
    expect((await listSharesToMe(api, FRIEND)).map((r) => r.shareId)).toEqual([ADDR_ID]);
  });

  it.each([
    [[], true],
    [[{ intentOwner: "" }], false],
    [[{ intentOwner: "" }, { intentOwner: OWNER }], true],
  ])("shareScopeHonored %#", (rows, want) => {
    expect(shareScopeHonored(rows.map((r) => ({ ...shareRowsOf({ shares: [row(PASS_ID)] })[0]!, ...r })))).toBe(want);
  });

  it.each([
    ["", true],
    [OWNER.toUpperCase().replace("0X", "0x"), true],
    [FRIEND, false],
  ])("canRevoke with intent owner %s", (intentOwner, want) => {
    expect(canRevoke({ ...shareRowsOf({ shares: [row(PASS_ID)] })[0]!, intentOwner }, OWNER)).toBe(want);
  });
});

describe("the receiving status after a registration", () => {
  it.each([
    ["at the third read", [false, false, true], true, 3],
    ["never, within the reads allowed", [false, false, false, false], false, 4],
  ])("shows the key %s", async (_name, answers, want, reads) => {
    let i = 0;
    const pauses: number[] = [];
    const read = async () => {
      const answer = answers[i++];
      if (answer === undefined) throw new Error("read too often");
      return answer;
    };
    expect(await readUntilEnabled(read, async (ms) => void pauses.push(ms), answers.length)).toBe(want);
    expect(i).toBe(reads);
    expect(pauses).toHaveLength(reads - 1);
  });
});

// The two older kinds of share a code opens: a passcode share, and an address share whose code
// is the link's key fragment for the recipient's address.
describe("opening an older share with a code", () => {
  const SALT = hexToBytes("11".repeat(16));
  const NONCE = hexToBytes("22".repeat(12));
  async function legacyGateway() {
    const passKey = await derivePasscodeWrappingKey("pass-code", SALT, 1000);
    const linkKey = await deriveAddressLinkWrappingKey("link-secret", FRIEND, SALT, 1000);
    const envelope = async (key: Uint8Array, algorithm: string) => ({
      algorithm,
      encrypted_data_key: toBase64(await aesGcmSeal(key, NONCE, DATA_KEY, algorithm)),
      nonce: toBase64(NONCE),
      recipient_type: algorithm === ADDRESS_WRAP_ALGORITHM ? "address" : "passcode",
      kdf: { salt: toBase64(SALT), iterations: 1000 },
    });
    const byId: Record<string, { share: Record<string, unknown>; envelope: Record<string, unknown> }> = {
      [PASS_ID]: { share: { share_id: PASS_ID, intent_id: INTENT }, envelope: await envelope(passKey, PASSCODE_WRAP_ALGORITHM) },
      [ADDR_ID]: { share: { share_id: ADDR_ID, intent_id: INTENT, recipient: FRIEND }, envelope: await envelope(linkKey, ADDRESS_WRAP_ALGORITHM) },
    };
    const asked: string[] = [];
    return {
      asked,
      async listShares(filter: { shareId?: string; recipient?: string }) {
        asked.push(`${filter.shareId}${filter.recipient ? ` for ${filter.recipient}` : ""}`);
        const found = filter.shareId ? byId[filter.shareId] : undefined;
        return found ? { shares: [found.share], envelopes: [found.envelope] } : { shares: [], envelopes: [] };
      },
    };
  }
  const opened = { intentId: INTENT, dataKeyBase64: toBase64(DATA_KEY) };

  it("opens a passcode share with its code, without trying it as an address share", async () => {
    const api = await legacyGateway();
    expect(await openShareWithCode(api, PASS_ID, "pass-code", OWNER)).toEqual(opened);
    expect(api.asked).toEqual([PASS_ID]);
  });

  it("falls back to an address share when the code does not open it as a passcode share", async () => {
    const api = await legacyGateway();
    expect(await openShareWithCode(api, ADDR_ID, "link-secret", FRIEND)).toEqual(opened);
    expect(api.asked).toEqual([ADDR_ID, `${ADDR_ID} for ${FRIEND.toLowerCase()}`]);
  });

  it("fails with the address share's refusal when neither opens", async () => {
    const api = await legacyGateway();
    await expect(openShareWithCode(api, ADDR_ID, "wrong", FRIEND)).rejects.toThrow("share does not open with this code");
    await expect(openShareWithCode(api, ADDR_ID, "link-secret", OWNER)).rejects.toThrow();
  });
});
