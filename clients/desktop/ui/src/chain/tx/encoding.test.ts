// @vitest-environment node
// The transaction encoding against independent encoders: the envelope against
// testing/vectors/cosmos_tx.json (cosmjs-types and ethers, also checked by the miner's C++
// encoder), the framework messages against cosmjs-types run here, and the builders' edge cases.
import { base64ToBytes } from "../../encoding/base64";
import { bytesToHexString, hexStringToBytes } from "../../encoding/hex";
import { runOracle, vectorFile } from "../../../test/oracles";
import { addressToBech32, addressToBytes, bech32Decode, hexBytes, operatorToBech32, toValoper } from "./addresses";
import { authInfo, buildSignedTxParts, buildSignedTxPartsAsync, signDoc, signedTxHash, txBody } from "./envelope";
import { msgAppendRecordJson, msgBatchCommit, msgCreateIntent } from "./jsonMessages";
import { keccak256, privateKeyAddress, ownerPublicKeyHex, recoverPublicKey, signDigestWithKey } from "./keys";
import * as m from "./messages";
import { parseWireFields } from "./protobuf";
import { keyTxSigner } from "../../../test/txSigner";

interface EnvelopeVector {
  name: string;
  messages: { type_url: string; value: string }[];
  memo: string;
  sequence: string;
  fee: { denom: string; amount: string } | null;
  gas_limit: string;
  chain_id: string;
  account_number: string;
  private_key: string;
  public_key: string;
  body_bytes: string;
  auth_info_bytes: string;
  sign_doc: string;
  signature: string;
  tx_raw: string;
  tx_hash: string;
  address: string;
}

const hex0x = (b: Uint8Array) => "0x" + bytesToHexString(b);
const envelopes = (vectorFile("testing/vectors/cosmos_tx.json") as { transactions: EnvelopeVector[] }).transactions.filter((e) => e.fee !== null);

describe("transaction envelope against cosmjs-types and ethers", () => {
  it.each(envelopes.map((e) => [e.name, e] as const))("%s", async (_name, e) => {
    const messages = e.messages.map((msg) => ({ typeUrl: msg.type_url, body: hexStringToBytes(msg.value) }));
    const fee = { amount: e.fee!.amount, denom: e.fee!.denom, gas: BigInt(e.gas_limit) };
    const body = txBody(messages, e.memo);
    const auth = authInfo(hexStringToBytes(e.public_key), BigInt(e.sequence), fee);
    expect(hex0x(body)).toBe(e.body_bytes);
    expect(hex0x(auth)).toBe(e.auth_info_bytes);
    expect(hex0x(signDoc(body, auth, e.chain_id, BigInt(e.account_number)))).toBe(e.sign_doc);
    const options = { chainId: e.chain_id, accountNumber: BigInt(e.account_number), sequence: BigInt(e.sequence), fee, memo: e.memo };
    const parts = buildSignedTxParts(messages, { ...options, privateKey: e.private_key.slice(2) });
    expect(hex0x(base64ToBytes(parts.txBase64))).toBe(e.tx_raw);
    expect(hex0x(base64ToBytes(parts.signatureBase64))).toBe(e.signature);
    expect(hex0x(base64ToBytes(parts.publicKeyBase64))).toBe(e.public_key);
    expect(signedTxHash(parts.txBase64, parts.signatureBase64)).toBe(e.tx_hash);
    // Through a signer over the same key, as the native signer signs.
    const viaSigner = await buildSignedTxPartsAsync(messages, { ...options, signer: keyTxSigner(e.private_key) });
    expect(viaSigner).toEqual(parts);
    expect(privateKeyAddress(e.private_key)).toBe(e.address);
  });

  it("a sign document with account number 0 and sequence 0 has neither field", () => {
    const auth = authInfo(hexStringToBytes(ownerPublicKeyHex("0x" + "11".repeat(32))), 0, { amount: "1", denom: "wei", gas: 1 });
    const doc = parseWireFields(signDoc(new Uint8Array(0), auth, "c", 0));
    expect(doc.map((f) => f.field)).toEqual([1, 2, 3]);
    const signerInfo = parseWireFields(parseWireFields(auth)[0]!.bytes!);
    expect(signerInfo.map((f) => f.field)).toEqual([1, 2]);
  });

  it("signatures equal the native signer's vectors and recover to the key", () => {
    const { signatures } = vectorFile("testing/vectors/desktop_keys.json") as { signatures: { signing_key: string; digest: string; signature: string }[] };
    expect(signatures.length).toBeGreaterThan(0);
    for (const s of signatures) {
      const sig = signDigestWithKey(hexStringToBytes(s.digest), s.signing_key);
      expect(bytesToHexString(sig)).toBe(s.signature);
      expect(bytesToHexString(recoverPublicKey(hexStringToBytes(s.digest), sig))).toBe(ownerPublicKeyHex(s.signing_key));
    }
  });

  it("refuses a signer's signature of the wrong length, recovery byte or s", async () => {
    const key = "0x" + "22".repeat(32);
    const good = signDigestWithKey(keccak256(new Uint8Array([1])), key);
    const cases: [string, Uint8Array, string | null][] = [
      ["64 bytes", good.slice(0, 64), "signer returned 64 bytes, want 65"],
      ["v 27", Uint8Array.from([...good.slice(0, 64), 27 + good[64]!]), null],
      ["v 37 (EIP-155 odd)", Uint8Array.from([...good.slice(0, 64), good[64] === 0 ? 37 : 38]), null],
      ["v 2", Uint8Array.from([...good.slice(0, 64), 2]), "signer returned an unusable recovery byte 2"],
      ["high s", Uint8Array.from([...good.slice(0, 32), 0x80 | good[32]!, ...good.slice(33)]), "signer returned a signature with a high s value"],
    ];
    for (const [name, sig, error] of cases) {
      const signer = { ...keyTxSigner(key), signDigest: async () => sig };
      const run = buildSignedTxPartsAsync([m.msgDeregisterMiner("a")], { signer, chainId: "c", accountNumber: 1, sequence: 1, fee: { amount: "1", denom: "wei", gas: 1 } });
      if (error) await expect(run, name).rejects.toThrow(error);
      else expect(base64ToBytes((await run).signatureBase64)[64], name).toBe(good[64]);
    }
  });

  it("needs a private key without a signer", () => {
    expect(() => buildSignedTxParts([], { chainId: "c", accountNumber: 0, sequence: 0, fee: { amount: "0", denom: "wei", gas: 0 } })).toThrow(
      "buildSignedTxParts needs a private key; use buildSignedTxPartsAsync with a signer",
    );
  });
});

const A = "0x" + "ab".repeat(20);
const B = "0x" + "cd".repeat(20);

describe("framework messages against cosmjs-types", () => {
  it("encodes bank, staking and distribution messages as cosmjs-types does", () => {
    const from = addressToBech32(A);
    const valoper = operatorToBech32(B);
    const ours = [
      m.msgSend(from, addressToBech32(B), "1000000000000000000"),
      m.msgDelegate(from, B, "5"),
      m.msgUndelegate(from, valoper, "123456789012345678901234567890"),
      m.msgWithdrawDelegatorReward(from, valoper),
    ];
    const coin = (amount: string) => [{ denom: "wei", amount }];
    const theirs = runOracle(
      "cosmos",
      "messages.mjs",
      ["cosmjs-types"],
      [
        { type_url: ours[0]!.typeUrl, value: { fromAddress: from, toAddress: addressToBech32(B), amount: coin("1000000000000000000") } },
        { type_url: ours[1]!.typeUrl, value: { delegatorAddress: from, validatorAddress: valoper, amount: coin("5")[0] } },
        { type_url: ours[2]!.typeUrl, value: { delegatorAddress: from, validatorAddress: valoper, amount: coin("123456789012345678901234567890")[0] } },
        { type_url: ours[3]!.typeUrl, value: { delegatorAddress: from, validatorAddress: valoper } },
      ],
    );
    expect(ours.map((msg) => bytesToHexString(msg.body))).toEqual(theirs);
  });
});

describe("addresses and ids", () => {
  it("writes and reads bech32 addresses", () => {
    const zero = addressToBech32("0x" + "00".repeat(20));
    expect(zero).toMatch(/^cosmos1q{32}[qpzry9x8gf2tvdw0s3jn54khce6mua7l]{6}$/);
    expect(addressToBytes(zero)).toEqual(new Uint8Array(20));
    expect(addressToBytes(addressToBech32(A).toUpperCase())).toEqual(hexStringToBytes(A));
    expect(() => addressToBytes(operatorToBech32(A))).toThrow("storage id is not hex");
    expect(bech32Decode(operatorToBech32(A))).toEqual(hexStringToBytes(A));
  });

  it.each([
    ["no separator", "cosmosqqqqqq", "invalid bech32 string"],
    ["short data", "cosmos1qqqqq", "invalid bech32 string"],
    ["bad character", "cosmos1qqqqqqb", "invalid bech32 character"],
    ["bad checksum", addressToBech32(A).slice(0, -1) + (addressToBech32(A).endsWith("q") ? "p" : "q"), "invalid bech32 checksum"],
  ])("bech32Decode refuses %s", (_name, text, error) => {
    expect(() => bech32Decode(text)).toThrow(error);
  });

  it("reads storage ids with their prefixes and refuses wrong lengths", () => {
    const id = "ab".repeat(32);
    expect(hexBytes("intent_" + id, 32)).toEqual(hexBytes("0x" + id, 32));
    expect(hexBytes(" session_0x" + id + " ", 32)).toEqual(hexStringToBytes(id));
    expect(() => hexBytes("ab".repeat(31), 32)).toThrow("storage id must be 32 bytes, got 31");
    expect(() => hexBytes("0X" + id, 32)).toThrow("storage id is not hex");
    expect(() => hexBytes("zz".repeat(32), 32)).toThrow("storage id is not hex");
    expect(hexBytes("abc")).toEqual(Uint8Array.from([0x0a, 0xbc]));
  });

  it("takes operator addresses as they are and refuses account forms", () => {
    const valoper = operatorToBech32(A);
    expect(toValoper(valoper)).toBe(valoper);
    expect(toValoper(A)).toBe(valoper);
    expect(() => toValoper(addressToBech32(A))).toThrow(`expected an operator address, got ${addressToBech32(A)}`);
    expect(() => toValoper("0X" + "ab".repeat(20))).toThrow("expected an operator address");
  });
});

describe("message builders", () => {
  const hex = (msg: { body: Uint8Array }) => bytesToHexString(msg.body);

  it("writes the coin of a transfer", () => {
    expect(hex(m.msgSend("a", "b", "1"))).toBe("0a0161120162" + "1a08" + "0a03776569" + "120131");
  });

  it("writes a negative expiry as ten bytes and leaves a zero one out", () => {
    expect(hex(m.msgUpdateAgentKey("m", "a", 0, "", ""))).toBe("0a016d" + "4a0161");
    expect(hex(m.msgUpdateAgentKey("m", "a", -1, "", ""))).toBe("0a016d" + "18ffffffffffffffffff01" + "4a0161");
  });

  // The module refuses an append without its 32-byte manifest root; all zero stands for none.
  it("always writes an append's manifest root, all zero when none is given", () => {
    const id = "ab".repeat(32);
    const root = (msg: { body: Uint8Array }) => parseWireFields(msg.body).find((f) => f.field === 7)?.bytes;
    expect(root(m.msgAppendRecord("m", id, id, "photo", ""))).toEqual(new Uint8Array(32));
    expect(bytesToHexString(root(m.msgAppendRecord("m", id, id, "", "", undefined, "cd".repeat(32)))!)).toBe("cd".repeat(32));
    const json = JSON.parse(msgAppendRecordJson("0x" + "11".repeat(20), id, id).value) as { manifest_root?: string };
    expect(json.manifest_root).toBe(btoa("\0".repeat(32)));
  });

  it("writes the token mode only for all", () => {
    expect(hex(m.msgSetTokenMode("m", "a", "whitelist"))).toBe("0a016d120161");
    expect(hex(m.msgSetTokenMode("m", "a", "all"))).toBe("0a016d1201611801");
  });

  it("refuses a renewal longer than uint32 and an envelope signature not 65 bytes", () => {
    expect(() => m.msgRenewDeal("s", "ab".repeat(32), 4_294_967_296)).toThrow("duration_seconds must fit uint32");
    expect(hex(m.msgRenewDeal("s", "ab".repeat(32), 4_294_967_295))).toMatch(/18ffffffff0f$/);
    const envelope = {
      signer: "s",
      intentId: "ab".repeat(32),
      recipient: new Uint8Array(20),
      recipientType: 5,
      algorithm: "x",
      encryptedDataKey: new Uint8Array([1]),
      dataKeyHash: new Uint8Array(32),
      nonce: new Uint8Array(12),
      signature: new Uint8Array(64),
    };
    expect(() => m.msgPutKeyEnvelope(envelope)).toThrow("envelope signature must be 65 bytes");
    const fields = parseWireFields(m.msgPutKeyEnvelope({ ...envelope, signature: new Uint8Array(65), deliverer: new Uint8Array(20) }).body);
    expect(fields.map((f) => f.field)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 15]);
  });

  it("gives the last segment the remainder of the file", () => {
    const root = (i: number) => String(i).repeat(64);
    const msg = msgCreateIntent({
      master: A,
      fileName: "f",
      fileRoot: root(1),
      fileSize: 10,
      lockedFee: "7",
      segmentSize: 4,
      segmentRoots: [root(2), root(3), root(4)],
      shardHashes: [0, 1, 2].map(() => Array.from({ length: 6 }, () => root(5))),
      durationSeconds: 60,
      deadlineUnix: 9,
    });
    const value = JSON.parse(msg.value) as { segments: { size: number }[]; auto_finalize: boolean; shard_hashes: string[] };
    expect(value.segments.map((s) => s.size)).toEqual([4, 4, 2]);
    expect(value.auto_finalize).toBe(false);
    expect(value.shard_hashes).toHaveLength(18);
    expect(Object.keys(value)).toEqual(["signer", "file_name", "file_root", "file_size", "locked_fee", "segments", "leaf_size", "shard_hashes", "duration_seconds", "deadline_unix", "auto_finalize"]);
    expect(() => msgCreateIntent({ ...JSON.parse("{}"), master: A, segmentRoots: [root(2)], shardHashes: [[root(5)]] })).toThrow(
      "shardHashes must carry exactly 6 hashes for each of the 1 segments (the 4+2 layout)",
    );
  });

  it.each([
    [
      "129 receipts",
      Array.from({ length: 129 }, () => ({ miner_id: 1, segment_index: 0, shard_index: 0, shard_hash: "ab".repeat(32) })),
      [{ miner_id: 1, signature: "ab".repeat(65) }],
      "batch commit needs 1..128 receipts, got 129",
    ],
    ["no signatures", [{ miner_id: 1, segment_index: 0, shard_index: 0, shard_hash: "ab".repeat(32) }], "x", "batch commit needs 1..128 miner signatures, got string"],
    ["miner 0", [{ miner_id: 0, segment_index: 0, shard_index: 0, shard_hash: "ab".repeat(32) }], [{ miner_id: 1, signature: "ab".repeat(65) }], "receipt 0 miner_id must be a positive uint32, got 0"],
    [
      "negative slot",
      [{ miner_id: 1, segment_index: -1, shard_index: 0, shard_hash: "ab".repeat(32) }],
      [{ miner_id: 1, signature: "ab".repeat(65) }],
      "receipt 0 segment_index must be a non-negative integer, got -1",
    ],
    [
      "signature without receipts",
      [{ miner_id: 1, segment_index: 0, shard_index: 0, shard_hash: "ab".repeat(32) }],
      [
        { miner_id: 1, signature: "ab".repeat(65) },
        { miner_id: 2, signature: "ab".repeat(65) },
      ],
      "signature 1: miner 2 has no receipts",
    ],
    [
      "duplicate signature",
      [{ miner_id: 1, segment_index: 0, shard_index: 0, shard_hash: "ab".repeat(32) }],
      [
        { miner_id: 1, signature: "ab".repeat(65) },
        { miner_id: 1, signature: "ab".repeat(65) },
      ],
      "signature 1: duplicate signature for miner 1",
    ],
    [
      "short signature",
      [{ miner_id: 1, segment_index: 0, shard_index: 0, shard_hash: "ab".repeat(32) }],
      [{ miner_id: 1, signature: "0x" + "ab".repeat(64) }],
      "signature 0 signature must be 65 bytes of hex (0x + 130 hex chars)",
    ],
    [
      "missing signature",
      [
        { miner_id: 1, segment_index: 0, shard_index: 0, shard_hash: "ab".repeat(32) },
        { miner_id: 3, segment_index: 0, shard_index: 1, shard_hash: "ab".repeat(32) },
      ],
      [{ miner_id: 1, signature: "ab".repeat(65) }],
      "batch commit: missing signature for miner 3",
    ],
  ])("refuses a batch commit with %s", (_name, receipts, signatures, error) => {
    expect(() => msgBatchCommit(A, "ab".repeat(32), receipts, signatures)).toThrow(error);
  });
});
