import { envelopeChainForm } from "../../test/envelopeChainForm";
import { createHash, pbkdf2Sync } from "node:crypto";
import { envelopeFields } from "./envelopeAuth";
import { addressOfPrivateKey, ecdhSharedSecret, encryptionPublicKeyFromPrivateKey } from "./curve";
import { deriveMasterEncryptionKey } from "./derivation";
import { wrap, type EnvelopeRecord } from "./envelopes";
import { fromBase64, hexToBytes, toBase64 } from "./keyBytes";
import { ADDRESS_MALFORMED, ADDRESS_SHARE_NEEDS_SECRET, NOT_THIS_RECIPIENT, deriveAddressLinkWrappingKey, derivePasscodeWrappingKey, openAddressShare, openPasscodeShare } from "./legacyShares";
import { SHARE_LISTING_ATTEMPTS, SHARE_NOT_LISTED, SHARE_REVOKED, chainRefusal, createShare, openShare, parseShareLink, pbkdf2Sha256, type ShareChain } from "./shares";

const OWNER_KEY = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const OWNER = addressOfPrivateKey(OWNER_KEY);
const FRIEND_SIGNING = "00".repeat(31) + "09";
const FRIEND = addressOfPrivateKey(FRIEND_SIGNING);
const FRIEND_ENC = deriveMasterEncryptionKey(FRIEND_SIGNING);
const INTENT = "ef".repeat(32);
const DATA_KEY = hexToBytes("5a".repeat(32));
const SHARE_ID = "ab".repeat(32);

// The chain's id of an envelope its owner signed: SHA-256 of the direct tag and the signed digest.
const chainShareId = (envelope: EnvelopeRecord) =>
  createHash("sha256")
    .update("ostrel/storage/envelope/direct")
    .update(envelopeFields(envelope, { evmChainId: 9000 }).digest)
    .digest("hex");

// A chain that keeps what is sent and lists it back as the gateway does: a share shows in the
// listing `delay` looks after its broadcast (a block later), while the older shares are there
// from the start.
function fakeChain(answer: unknown = { code: 0, txhash: "T" }, olderShares: Record<string, unknown>[] = [], delay = 0) {
  const sent: { envelope: EnvelopeRecord; signature: string; memo: string; agent: boolean; looks: number }[] = [];
  const pauses: number[] = [];
  const chain: ShareChain = {
    evmChainId: async () => 9000,
    chainId: async () => "zelk-testnet-v2",
    registeredEncryptionKey: async (address) => (address === FRIEND ? encryptionPublicKeyFromPrivateKey(FRIEND_ENC).compressed : null),
    putKeyEnvelope: async (envelope, authorization, memo, agent) => {
      sent.push({ envelope, signature: authorization.signature, memo, agent: agent !== undefined, looks: 0 });
      return answer;
    },
    listShares: async (filter) => {
      for (const s of sent) s.looks += 1;
      const visible = sent.filter((s) => s.looks > delay);
      return {
        shares: [...olderShares, ...visible.map((s, i) => ({ share_id: chainShareId(s.envelope), intent_id: "0x" + INTENT, created_at_unix: 100 + i, data_key_hash: s.envelope.dataKeyHash }))].filter(
          (s) => !filter.shareId || s.share_id === filter.shareId,
        ),
        envelopes: visible.filter((s) => !filter.shareId || chainShareId(s.envelope) === filter.shareId).map((s) => envelopeChainForm(s.envelope)),
      };
    },
    pause: async (ms) => {
      pauses.push(ms);
    },
  };
  return { chain, sent, pauses };
}

const base = { intentId: INTENT, owner: OWNER, dataKey: DATA_KEY, shareBaseUrl: "zelk://open/", includeSecretInUrl: true };

describe("creating and opening shares", () => {
  it("a passcode share opens with its pasted code", async () => {
    const { chain, sent } = fakeChain({ code: 0 }, [{ share_id: "old", intent_id: INTENT, created_at_unix: 5 }]);
    const share = await createShare(chain, { ...base, privateKey: OWNER_KEY });
    expect(share.shareId).toBe(chainShareId(sent[0]!.envelope));
    expect(share.url).toBe(`zelk://open/share/${share.shareId}#key=${share.accessCode}`);
    expect(share.accessCode).toHaveLength(22);
    expect(sent.map((s) => [s.memo, s.agent, s.envelope.recipientType, s.envelope.kdf?.iterations])).toEqual([["zelk-share", false, "share", 310_000]]);
    const spaced = share.accessCode.slice(0, 7) + " \n" + share.accessCode.slice(7);
    expect(await openShare(chain, share.shareId, spaced, null, null, null)).toEqual({ intentId: "0x" + INTENT, dataKeyBase64: toBase64(DATA_KEY) });
    expect(parseShareLink(share.url)).toEqual({ shareId: share.shareId, accessCode: share.accessCode });
  });

  it("an address share opens in the recipient's wallet only, through the native ECDH", async () => {
    const { chain } = fakeChain();
    const share = await createShare(chain, { ...base, recipient: ` ${FRIEND.toUpperCase().replace("0X", "0x")} `, signer: { signDigest: async () => new Uint8Array(65) } });
    expect([share.url, share.accessCode, share.recipient]).toEqual([`zelk://open/share/${share.shareId}`, "", FRIEND]);
    const ecdh = async (peer: string) => ecdhSharedSecret(FRIEND_ENC, peer);
    expect((await openShare(chain, share.shareId, "", FRIEND, null, ecdh))?.dataKeyBase64).toBe(toBase64(DATA_KEY));
    expect((await openShare(chain, share.shareId, "", FRIEND, FRIEND_ENC, null))?.dataKeyBase64).toBe(toBase64(DATA_KEY));
    await expect(openShare(chain, share.shareId, "", OWNER, FRIEND_ENC, null)).rejects.toThrow(`this share is addressed to ${FRIEND}`);
    await expect(openShare(chain, share.shareId, "", FRIEND, null, null)).rejects.toThrow("this wallet has no encryption key for this share");
  });

  it("the link names this broadcast's share, not a newer-looking older share of the file, once the listing shows it", async () => {
    const older = { share_id: "cd".repeat(32), intent_id: INTENT, created_at_unix: 9_999_999_999 };
    const { chain, sent, pauses } = fakeChain({ code: 0, txhash: "T" }, [older], 3);
    const share = await createShare(chain, { ...base, privateKey: OWNER_KEY });
    expect(share.shareId).toBe(chainShareId(sent[0]!.envelope));
    expect(share.url).toBe(`zelk://open/share/${share.shareId}#key=${share.accessCode}`);
    expect(pauses).toEqual([1000, 1000, 1000]);
  });

  it("a share the listing never shows fails rather than giving a link", async () => {
    const { chain, pauses } = fakeChain({ code: 0 }, [{ share_id: "cd".repeat(32), intent_id: INTENT, created_at_unix: 5 }], Number.MAX_SAFE_INTEGER);
    await expect(createShare(chain, { ...base, privateKey: OWNER_KEY })).rejects.toThrow(SHARE_NOT_LISTED);
    expect(pauses).toHaveLength(SHARE_LISTING_ATTEMPTS - 1);
  });

  it("a refused envelope transaction stores nothing and reports the chain's text", async () => {
    const { chain } = fakeChain({ tx_response: { code: 13, raw_log: "insufficient fee" } }, [{ share_id: "old", intent_id: INTENT, created_at_unix: 5 }]);
    const listed = vi.spyOn(chain, "listShares");
    await expect(createShare(chain, { ...base, privateKey: OWNER_KEY })).rejects.toThrow("share transaction failed (code 13): insufficient fee");
    expect(listed).not.toHaveBeenCalled();
  });

  it.each([
    [
      { agent: { agentAddress: "0x1", privateKey: OWNER_KEY, permissions: ["write_data", "manage_data"] } },
      "sharing needs the share_data permission: the owner must grant share_data (alongside manage_data) before an Agent Key can share",
    ],
    [{ agent: { agentAddress: "0x1", privateKey: OWNER_KEY, permissions: [] } }, "sharing needs the manage_data + share_data permission"],
    [{}, "creating a share envelope needs the owner signing key or an Agent Key granted share_data"],
    [{ privateKey: OWNER_KEY, recipient: "0x" + "1".repeat(40) }, "recipient has not enabled receiving (no registered encryption key)"],
  ])("refusal %#", async (extra, message) => {
    await expect(createShare(fakeChain().chain, { ...base, ...extra })).rejects.toThrow(message);
  });

  it("an agent with share_data sends through the agent path", async () => {
    const { chain, sent } = fakeChain();
    await createShare(chain, { ...base, includeSecretInUrl: false, agent: { agentAddress: "0x1", privateKey: OWNER_KEY, permissions: ["manage_data", "share_data"] } });
    expect(sent.map((s) => s.agent)).toEqual([true]);
  });

  it.each([
    ["the share", (a: { shares: Record<string, unknown>[]; envelopes: Record<string, unknown>[] }) => ({ ...a, shares: a.shares.map((x) => ({ ...x, revoked: true })) })],
    ["its envelope", (a: { shares: Record<string, unknown>[]; envelopes: Record<string, unknown>[] }) => ({ ...a, envelopes: a.envelopes.map((e) => ({ ...e, revoked: true })) })],
  ])("a share whose listing marks %s revoked opens no more, with the right code", async (_name, mark) => {
    const { chain } = fakeChain();
    const share = await createShare(chain, { ...base, privateKey: OWNER_KEY });
    const revoked: ShareChain = { ...chain, listShares: async (f) => mark((await chain.listShares(f)) as { shares: Record<string, unknown>[]; envelopes: Record<string, unknown>[] }) };
    await expect(openShare(revoked, share.shareId, share.accessCode, null, null, null)).rejects.toThrow(SHARE_REVOKED);
  });

  it("refuses a share whose key is not the intent's", async () => {
    const { chain } = fakeChain();
    const share = await createShare(chain, { ...base, privateKey: OWNER_KEY });
    const lying: ShareChain = { ...chain, listShares: async (f) => ({ ...((await chain.listShares(f)) as object), shares: [{ share_id: share.shareId, data_key_hash: "00".repeat(32) }] }) };
    await expect(openShare(lying, share.shareId, share.accessCode, null, null, null)).rejects.toThrow("share data key does not match intent");
  });

  it.each([[300_000, "share KDF below the client minimum"]])("refuses %i iterations", async (iterations, message) => {
    const { chain } = fakeChain();
    const share = await createShare(chain, { ...base, privateKey: OWNER_KEY });
    const weak: ShareChain = {
      ...chain,
      listShares: async (f) => {
        const a = (await chain.listShares(f)) as { shares: unknown[]; envelopes: Record<string, unknown>[] };
        return { ...a, envelopes: a.envelopes.map((e) => ({ ...e, kdf: { ...(e.kdf as object), iterations } })) };
      },
    };
    await expect(openShare(weak, share.shareId, share.accessCode, null, null, null)).rejects.toThrow(message);
  });

  it.each([
    [{ code: 0 }, null],
    [
      { code: 5, raw_log: "out of gas" },
      { code: 5, text: "out of gas" },
    ],
    [{ tx_response: { code: 0 } }, null],
    ["junk", null],
  ])("chainRefusal(%j)", (answer, refusal) => {
    expect(chainRefusal(answer)).toEqual(refusal);
  });
});

describe("share links", () => {
  it.each([
    [`zelk://open/share/${SHARE_ID}#key=abc`, { shareId: SHARE_ID, accessCode: "abc" }],
    [`https://x.example/share/${SHARE_ID}/more?q=1#key=k&recipient=0xab`, { shareId: SHARE_ID, accessCode: "k", recipient: "0xab" }],
    [SHARE_ID, { shareId: SHARE_ID }],
    ["https://x.example/file/1", { shareId: "https://x.example/file/1" }],
    ["  ", { shareId: "" }],
  ])("parseShareLink(%s)", (text, parsed) => {
    expect(parseShareLink(text)).toEqual(parsed);
  });

  it("with an empty base is share:<id>", async () => {
    const { chain } = fakeChain();
    const share = await createShare(chain, { ...base, shareBaseUrl: "", includeSecretInUrl: false, privateKey: OWNER_KEY });
    expect(share.url).toBe(`share:${share.shareId}`);
  });
});

describe("older share links", () => {
  const salt = hexToBytes("0c".repeat(16));
  const nonce = hexToBytes("0d".repeat(12));

  it("PBKDF2 matches node's", async () => {
    expect(Buffer.from(await pbkdf2Sha256("code", salt, 1000)).toString("hex")).toBe(pbkdf2Sync("code", salt, 1000, 32, "sha256").toString("hex"));
    expect(Buffer.from(await deriveAddressLinkWrappingKey("s", "0xAB", salt, 1000)).toString("hex")).toBe(pbkdf2Sync("s:0xab", salt, 1000, 32, "sha256").toString("hex"));
  });

  function gateway(share: Record<string, unknown> | null, envelope: Record<string, unknown> | null) {
    const filters: unknown[] = [];
    return {
      filters,
      listShares: async (filter: unknown) => {
        filters.push(filter);
        return { shares: share ? [share] : [], envelopes: envelope ? [envelope] : [] };
      },
    };
  }

  it("a passcode link opens with its code", async () => {
    const key = await derivePasscodeWrappingKey("1234", salt, 1000);
    const wrapped = await wrap(DATA_KEY, key, "AES-256-GCM/passcode-wrap-v1", nonce);
    const gw = gateway({ intent_id: INTENT }, { encrypted_data_key: wrapped.encryptedDataKey, nonce: wrapped.nonce, kdf: { salt: toBase64(salt), iterations: 1000 } });
    expect(await openPasscodeShare(gw, SHARE_ID, "1234")).toEqual({ intentId: INTENT, dataKeyBase64: toBase64(DATA_KEY) });
    await expect(openPasscodeShare(gw, SHARE_ID, "1235")).rejects.toThrow("share does not open with this code");
    await expect(openPasscodeShare(gateway({}, { nonce: "x" }), SHARE_ID, "1")).rejects.toThrow("share not found");
  });

  it("an address link opens for its recipient", async () => {
    const key = await deriveAddressLinkWrappingKey("sec", FRIEND, salt, 1000);
    const wrapped = await wrap(DATA_KEY, key, "AES-256-GCM/address-link-wrap-v1", nonce);
    const envelope = { recipient_type: "address", encrypted_data_key: wrapped.encryptedDataKey, nonce: wrapped.nonce, kdf: { salt: toBase64(salt), iterations: 1000 } };
    const gw = gateway({ intent_id: INTENT, recipient: FRIEND }, envelope);
    const opened = await openAddressShare(gw, { shareId: SHARE_ID, recipient: FRIEND.toUpperCase().replace("0X", "0x"), shareSecret: "sec" });
    expect(fromBase64(opened.dataKeyBase64)).toEqual(DATA_KEY);
    expect(gw.filters[0]).toEqual({ shareId: SHARE_ID, recipient: FRIEND });
    await expect(openAddressShare(gw, { shareId: SHARE_ID, recipient: "0x12", shareSecret: "sec" })).rejects.toThrow(ADDRESS_MALFORMED);
    await expect(openAddressShare(gw, { shareId: SHARE_ID, recipient: OWNER, shareSecret: "sec" })).rejects.toThrow(NOT_THIS_RECIPIENT);
    await expect(openAddressShare(gw, { shareId: SHARE_ID, recipient: FRIEND, shareSecret: "" })).rejects.toThrow(ADDRESS_SHARE_NEEDS_SECRET);
    await expect(openAddressShare(gateway(null, envelope), { shareId: SHARE_ID, recipient: FRIEND, shareSecret: "sec" })).rejects.toThrow("address share not found");
  });
});
