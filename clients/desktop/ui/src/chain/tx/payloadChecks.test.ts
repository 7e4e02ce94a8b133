// The checks of gateway-built messages: what the gateway signs must be what was asked for, field
// by field, with no field added and none repeated.
import { base64ToBytes, bytesToBase64 } from "../../encoding/base64";
import { MSG, msgBatchCommit, msgCreateIntent, msgFinalize, msgPutKeyEnvelopeJson } from "./jsonMessages";
import { verifyInnerPayload } from "./payloadChecks";
import { type ByteInput, concat, fieldBytes, fieldString, fieldUint, tag, varint } from "./protobuf";

const A = "0x" + "ab".repeat(20);
const ID = "cd".repeat(32);
const b = (text: string) => base64ToBytes(text);

// A field of any wire type 0 value, also 0 (the writer leaves zeros out).
const raw0 = (field: number, v: number) => concat([tag(field, 0), varint(v)]);
const extra = (field: number) => fieldString(field, "x");

function finalizeBytes(signer: string, intent: ByteInput, ...more: Uint8Array[]): Uint8Array {
  return concat([fieldString(1, signer), fieldBytes(2, intent), ...more]);
}

const fin = msgFinalize(A, ID);
const finReq = JSON.parse(fin.value) as { signer: string; intent_id: string };

const envelope = msgPutKeyEnvelopeJson({
  master: A,
  intentId: ID,
  recipient: new Uint8Array(20).fill(7),
  recipientType: 2,
  algorithm: "x25519",
  encryptedDataKey: new Uint8Array([1, 2, 3]),
  dataKeyHash: new Uint8Array(32).fill(9),
  nonce: new Uint8Array(12).fill(4),
  listingId: "",
  keyEpoch: 3,
  expiresAt: 0,
  signature: "11".repeat(65),
});
const envReq = JSON.parse(envelope.value) as Record<string, string | number>;
function envelopeBytes(...more: Uint8Array[]): Uint8Array {
  return concat([
    fieldString(1, String(envReq.signer)),
    fieldBytes(2, b(String(envReq.intent_id))),
    fieldBytes(3, b(String(envReq.recipient))),
    fieldUint(4, 2),
    fieldString(5, "x25519"),
    fieldBytes(6, b(String(envReq.encrypted_data_key))),
    fieldBytes(7, b(String(envReq.data_key_hash))),
    fieldBytes(8, b(String(envReq.nonce))),
    fieldUint(12, 3),
    fieldBytes(15, b(String(envReq.signature))),
    ...more,
  ]);
}

const root = (i: number) => String(i).repeat(64);
const intent = msgCreateIntent({
  master: A,
  fileName: "a.txt",
  fileRoot: root(1),
  fileSize: 6,
  lockedFee: "100",
  segmentSize: 4,
  segmentRoots: [root(2), root(3)],
  shardHashes: [[1, 2, 3, 4, 5, 6].map(root), [6, 5, 4, 3, 2, 1].map(root)],
  durationSeconds: 86_400,
  deadlineUnix: 1_900_000_000,
  sessionId: root(7),
});
const intentReq = JSON.parse(intent.value) as { segments: { size: number; root: string }[]; shard_hashes: string[]; signer: string; file_root: string; session_id: string };
function intentBytes(o: { encryption?: Uint8Array; autoFinalize?: number; segments?: Uint8Array[]; more?: Uint8Array[] } = {}): Uint8Array {
  const segments = o.segments ?? intentReq.segments.map((s) => concat([fieldUint(1, s.size), fieldBytes(2, b(s.root))]));
  return concat([
    fieldString(1, intentReq.signer),
    fieldString(2, "a.txt"),
    fieldBytes(3, b(intentReq.file_root)),
    fieldUint(4, 6),
    fieldString(5, "100"),
    fieldBytes(6, b(intentReq.session_id)),
    ...segments.map((s) => fieldBytes(7, s)),
    fieldUint(8, 4096),
    ...intentReq.shard_hashes.map((h) => fieldBytes(9, b(h))),
    fieldUint(10, 86_400),
    fieldUint(11, 1_900_000_000),
    o.encryption ? fieldBytes(12, o.encryption) : new Uint8Array(0),
    o.autoFinalize !== undefined ? raw0(14, o.autoFinalize) : new Uint8Array(0),
    ...(o.more ?? []),
  ]);
}

const commit = msgBatchCommit(A, ID, [{ miner_id: 5, segment_index: 0, shard_index: 2, shard_hash: root(8) }], [{ miner_id: 5, signature: "22".repeat(65) }]);
const commitReq = JSON.parse(commit.value) as { signer: string; receipts: { shard_hash: string }[]; signatures: { signature: string }[] };
function commitBytes(receiptMore: Uint8Array[] = [], more: Uint8Array[] = []): Uint8Array {
  const receipt = concat([fieldUint(1, 5), fieldUint(3, 2), fieldBytes(4, b(commitReq.receipts[0]!.shard_hash)), ...receiptMore]);
  const sig = concat([fieldUint(1, 5), fieldBytes(2, b(commitReq.signatures[0]!.signature))]);
  return concat([fieldString(1, commitReq.signer), fieldBytes(2, b(finReq.intent_id)), fieldBytes(3, receipt), fieldBytes(4, sig), ...more]);
}

const session = JSON.stringify({
  signer: finReq.signer,
  agent: bytesToBase64(new Uint8Array(20).fill(3)),
  fee_budget: "1000",
  gas_budget: "2000",
  expires_unix: 1_900_000_000,
  planned_intents: 4,
  client_ref: "r",
});
function sessionBytes(...more: Uint8Array[]): Uint8Array {
  return concat([
    fieldString(1, finReq.signer),
    fieldBytes(2, new Uint8Array(20).fill(3)),
    fieldString(3, "1000"),
    fieldString(4, "2000"),
    fieldUint(5, 1_900_000_000),
    fieldUint(6, 4),
    fieldString(7, "r"),
    ...more,
  ]);
}

type Case = [name: string, typeUrl: string, bytes: Uint8Array, request: string, error: string | null];

const cases: Case[] = [
  ["finalize as asked", MSG.finalize, finalizeBytes(finReq.signer, b(finReq.intent_id)), fin.value, null],
  ["finalize with another signer", MSG.finalize, finalizeBytes("cosmos1other", b(finReq.intent_id)), fin.value, "unsigned transaction signer does not match the request"],
  ["finalize with another intent", MSG.finalize, finalizeBytes(finReq.signer, new Uint8Array(32)), fin.value, "unsigned transaction intent id does not match the request"],
  [
    "finalize with an appended signer",
    MSG.finalize,
    finalizeBytes(finReq.signer, b(finReq.intent_id), fieldString(1, "cosmos1thief")),
    fin.value,
    "unsigned transaction finalize deal carries a duplicate field 1",
  ],
  [
    "finalize with an extra field",
    MSG.finalize,
    finalizeBytes(finReq.signer, b(finReq.intent_id), extra(3)),
    fin.value,
    "unsigned transaction finalize deal carries fields the request did not ask for",
  ],
  ["envelope as asked", MSG.putKeyEnvelope, envelopeBytes(), envelope.value, null],
  ["envelope with its signature repeated", MSG.putKeyEnvelope, envelopeBytes(fieldBytes(15, new Uint8Array(65))), envelope.value, "unsigned transaction put key envelope carries a duplicate field 15"],
  ["envelope with field 16", MSG.putKeyEnvelope, envelopeBytes(extra(16)), envelope.value, "unsigned transaction put key envelope carries fields the request did not ask for"],
  ["envelope with a changed recipient type", MSG.putKeyEnvelope, concat([envelopeBytes().slice(0), raw0(4, 1)]), envelope.value, "unsigned transaction put key envelope carries a duplicate field 4"],
  ["intent as asked", MSG.createIntent, intentBytes(), intent.value, null],
  ["intent with an all-zero encryption block", MSG.createIntent, intentBytes({ encryption: concat([raw0(1, 0), fieldBytes(4, new Uint8Array(0))]) }), intent.value, null],
  [
    "intent with an unrequested key hash",
    MSG.createIntent,
    intentBytes({ encryption: fieldBytes(4, new Uint8Array(32).fill(1)) }),
    intent.value,
    "unsigned transaction encryption does not match the request",
  ],
  ["intent with auto_finalize 1 unasked", MSG.createIntent, intentBytes({ autoFinalize: 1 }), intent.value, "unsigned transaction auto_finalize does not match the request"],
  ["intent with explicit auto_finalize 0", MSG.createIntent, intentBytes({ autoFinalize: 0 }), intent.value, null],
  ["intent with an appended locked fee", MSG.createIntent, intentBytes({ more: [fieldString(5, "1")] }), intent.value, "unsigned transaction create intent carries a duplicate field 5"],
  ["intent with an appended auto_finalize", MSG.createIntent, intentBytes({ autoFinalize: 0, more: [raw0(14, 1)] }), intent.value, "unsigned transaction create intent carries a duplicate field 14"],
  ["intent with a field 15", MSG.createIntent, intentBytes({ more: [raw0(15, 1)] }), intent.value, "unsigned transaction create intent carries fields the request did not ask for"],
  [
    "intent with a segment's size changed",
    MSG.createIntent,
    intentBytes({ segments: [concat([fieldUint(1, 4), fieldBytes(2, b(intentReq.segments[0]!.root))]), concat([fieldUint(1, 3), fieldBytes(2, b(intentReq.segments[1]!.root))])] }),
    intent.value,
    "unsigned transaction segment 1 size does not match the request",
  ],
  [
    "intent with a segment's size repeated",
    MSG.createIntent,
    intentBytes({ segments: [concat([fieldUint(1, 4), fieldBytes(2, b(intentReq.segments[0]!.root)), fieldUint(1, 9)]), concat([fieldUint(1, 2), fieldBytes(2, b(intentReq.segments[1]!.root))])] }),
    intent.value,
    "unsigned transaction segment 0 carries a duplicate field 1",
  ],
  ["intent with a third segment", MSG.createIntent, intentBytes({ segments: [1, 2, 3].map(() => new Uint8Array(0)) }), intent.value, "unsigned transaction segment count does not match the request"],
  ["commit as asked", MSG.batchCommit, commitBytes(), commit.value, null],
  ["commit receipt with field 5", MSG.batchCommit, commitBytes([raw0(5, 1)]), commit.value, "unsigned transaction receipt 0 fields carries fields the request did not ask for"],
  ["commit receipt with its hash repeated", MSG.batchCommit, commitBytes([fieldBytes(4, new Uint8Array(32))]), commit.value, "unsigned transaction receipt 0 fields carries a duplicate field 4"],
  ["commit with field 5", MSG.batchCommit, commitBytes([], [raw0(5, 1)]), commit.value, "unsigned transaction batch commit carries fields the request did not ask for"],
  ["commit with an appended intent id", MSG.batchCommit, commitBytes([], [fieldBytes(2, new Uint8Array(32))]), commit.value, "unsigned transaction batch commit carries a duplicate field 2"],
  ["session as asked", MSG.createUploadSession, sessionBytes(), session, null],
  [
    "session with an appended agent",
    MSG.createUploadSession,
    sessionBytes(fieldBytes(2, new Uint8Array(20).fill(9))),
    session,
    "unsigned transaction create upload session carries a duplicate field 2",
  ],
  ["session with an appended fee budget", MSG.createUploadSession, sessionBytes(fieldString(3, "999999")), session, "unsigned transaction create upload session carries a duplicate field 3"],
  ["session with an appended gas budget", MSG.createUploadSession, sessionBytes(fieldString(4, "999999")), session, "unsigned transaction create upload session carries a duplicate field 4"],
  [
    "session with another fee budget",
    MSG.createUploadSession,
    concat([fieldString(1, finReq.signer), fieldBytes(2, new Uint8Array(20).fill(3)), fieldString(3, "1001")]),
    session,
    "unsigned transaction fee budget does not match the request",
  ],
  [
    "a type without a rule",
    "/cosmos.bank.v1beta1.MsgMultiSend",
    new Uint8Array(0),
    "{}",
    "unsigned transaction carries a message of type /cosmos.bank.v1beta1.MsgMultiSend, which the client cannot check",
  ],
  ["an inherited property name as type", "constructor", new Uint8Array(0), "{}", "unsigned transaction carries a message of type constructor, which the client cannot check"],
  [
    "a transfer with another amount",
    "/cosmos.bank.v1beta1.MsgSend",
    concat([fieldString(1, "a"), fieldString(2, "b"), fieldBytes(3, concat([fieldString(1, "wei"), fieldString(2, "2")]))]),
    JSON.stringify({ from_address: "a", to_address: "b", amount: [{ denom: "wei", amount: "1" }] }),
    "unsigned transaction amount 0 amount does not match the request",
  ],
];

describe("verifyInnerPayload", () => {
  it.each(cases)("%s", (_name, typeUrl, bytes, request, error) => {
    const run = () => verifyInnerPayload(typeUrl, bytes, request);
    if (error === null) expect(run).not.toThrow();
    else expect(run).toThrow(error);
  });

  it("stops on a request that is not JSON and on a base64 text that does not decode", () => {
    expect(() => verifyInnerPayload(MSG.finalize, new Uint8Array(0), "{")).toThrow(SyntaxError);
    expect(() => verifyInnerPayload(MSG.finalize, fieldString(1, "s"), JSON.stringify({ signer: "s", intent_id: "%%%" }))).toThrow();
  });
});
