// The check of each message of a transaction the gateway built against the JSON-form message
// the client asked for: every field the request names is compared, and a message may carry no
// field the request did not name and no field twice (a protobuf decoder keeps the last of a
// repeated singular field, so an appended copy would be what the chain reads). A type without
// a rule here is refused: what the gateway built could not be checked.
import { base64ToBytes } from "../../encoding/base64";
import { type WireField, firstBytes, parseWireFields, sameBytes, stringField, varintField } from "./protobuf";

export { varintField };

type Json = Record<string, unknown>;

const TWO_64 = 1n << 64n;

function mismatch(label: string): Error {
  return new Error(`unsigned transaction ${label} does not match the request`);
}

// A number truncated to an integer; a text read as a decimal integer; absent = 0.
export function toBigInt(value: unknown): bigint {
  if (value === undefined || value === null || value === "") return 0n;
  if (typeof value === "number") {
    if (!Number.isFinite(value)) throw new Error(`not an integer: ${value}`);
    return BigInt(Math.trunc(value));
  }
  if (typeof value === "bigint") return value;
  if (typeof value === "boolean") return value ? 1n : 0n;
  const text = String(value).trim();
  if (!/^-?\d+$/.test(text)) throw new Error(`not an integer: ${text}`);
  return BigInt(text);
}

function requestedText(value: unknown): string {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : String(value);
}

function requestedBytes(value: unknown): Uint8Array {
  const text = requestedText(value);
  return text === "" ? new Uint8Array(0) : base64ToBytes(text);
}

export function expectString(fields: readonly WireField[], field: number, requested: unknown, label: string): void {
  if (stringField(fields, field) !== requestedText(requested)) throw mismatch(label);
}

export function expectBytes(fields: readonly WireField[], field: number, requested: unknown, label: string): void {
  if (!sameBytes(firstBytes(fields, field) ?? new Uint8Array(0), requestedBytes(requested))) throw mismatch(label);
}

export function expectVarint(fields: readonly WireField[], field: number, requested: unknown, label: string): void {
  const want = ((toBigInt(requested) % TWO_64) + TWO_64) % TWO_64;
  if (varintField(fields, field) !== want) throw mismatch(label);
}

export function expectOnlyFields(fields: readonly WireField[], allowed: readonly number[], label: string): void {
  if (fields.some((f) => !allowed.includes(f.field))) {
    throw new Error(`unsigned transaction ${label} carries fields the request did not ask for`);
  }
}

// `repeated` names the list fields, which may occur any number of times.
export function expectNoDuplicateFields(fields: readonly WireField[], label: string, repeated: readonly number[] = []): void {
  const seen = new Set<number>();
  for (const f of fields) {
    if (repeated.includes(f.field)) continue;
    if (seen.has(f.field)) throw new Error(`unsigned transaction ${label} carries a duplicate field ${f.field}`);
    seen.add(f.field);
  }
}

export function expectSignature65(fields: readonly WireField[], field: number, label: string): void {
  if (firstBytes(fields, field)?.length !== 65) throw new Error(`unsigned transaction ${label} must be 65 bytes`);
}

// A compared field: number, JSON key, kind and label (the key itself when none is given).
type Kind = "string" | "bytes" | "varint";
type Compared = readonly [number, string, Kind, string?];

function compareAll(fields: readonly WireField[], req: Json, list: readonly Compared[]): void {
  for (const [field, key, kind, label] of list) {
    const name = label ?? key;
    if (kind === "string") expectString(fields, field, req[key], name);
    else if (kind === "bytes") expectBytes(fields, field, req[key], name);
    else expectVarint(fields, field, req[key], name);
  }
}

function numbersOf(list: readonly Compared[]): number[] {
  return list.map(([field]) => field);
}

function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function asJson(value: unknown): Json {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {};
}

// The elements of a nested list field, each checked against element i of the requested list.
function compareList(fields: readonly WireField[], field: number, requested: unknown, countError: string, each: (inner: WireField[], req: Json, i: number) => void): void {
  const got = fields.filter((f) => f.field === field);
  const want = asList(requested);
  if (got.length !== want.length) throw new Error(`unsigned transaction ${countError} does not match the request`);
  got.forEach((f, i) => each(parseWireFields(f.bytes ?? new Uint8Array(0)), asJson(want[i]), i));
}

function closed(inner: readonly WireField[], allowed: readonly number[], label: string): void {
  expectOnlyFields(inner, allowed, label);
  expectNoDuplicateFields(inner, label);
}

interface Rule {
  // Checks in the order they run; the first failure ends the check.
  check: (fields: WireField[], req: Json) => void;
}

// A message of plain fields: compare them, then the further checks, then allow nothing else and
// no field twice.
function plain(label: string, list: readonly Compared[], further?: (fields: WireField[]) => void): Rule {
  return {
    check: (fields, req) => {
      compareAll(fields, req, list);
      further?.(fields);
      expectOnlyFields(fields, numbersOf(list), label);
      expectNoDuplicateFields(fields, label);
    },
  };
}

const SIGNER: Compared = [1, "signer", "string"];
const INTENT: Compared = [2, "intent_id", "bytes", "intent id"];

const CREATE_INTENT_FIELDS: readonly Compared[] = [
  SIGNER,
  [2, "file_name", "string", "file name"],
  [3, "file_root", "bytes", "file root"],
  [4, "file_size", "varint", "file size"],
  [5, "locked_fee", "string", "locked fee"],
  [6, "session_id", "bytes", "session id"],
];

function checkCreateIntent(fields: WireField[], req: Json): void {
  compareAll(fields, req, CREATE_INTENT_FIELDS);
  compareList(fields, 7, req.segments, "segment count", (inner, seg, i) => {
    compareAll(inner, seg, [
      [1, "size", "varint", `segment ${i} size`],
      [2, "root", "bytes", `segment ${i} root`],
    ]);
    closed(inner, [1, 2], `segment ${i}`);
  });
  expectVarint(fields, 8, req.leaf_size, "leaf size");
  const hashes = fields.filter((f) => f.field === 9);
  const wanted = asList(req.shard_hashes);
  if (hashes.length !== wanted.length) throw mismatch("shard hash count");
  hashes.forEach((f, i) => {
    if (!sameBytes(f.bytes, requestedBytes(wanted[i]))) throw mismatch(`shard hash ${i}`);
  });
  compareAll(fields, req, [
    [10, "duration_seconds", "varint", "duration seconds"],
    [11, "deadline_unix", "varint", "deadline"],
  ]);
  const block = firstBytes(fields, 12);
  const encryption = req.encryption;
  if (encryption !== null && typeof encryption === "object" && !Array.isArray(encryption)) {
    if (!block) throw new Error("unsigned transaction is missing the encryption block");
    const inner = parseWireFields(block);
    compareAll(inner, encryption as Json, [
      [1, "algorithm_id", "varint", "encryption algorithm id"],
      [2, "key_envelope_id", "bytes", "key envelope id"],
      [3, "content_hash", "bytes", "content hash"],
      [4, "key_hash", "bytes", "key hash"],
    ]);
    closed(inner, [1, 2, 3, 4], "encryption");
  } else if (block && block.length > 0) {
    const inner = parseWireFields(block);
    if (inner.some((f) => (f.value ?? 0n) !== 0n || (f.bytes?.length ?? 0) !== 0)) throw mismatch("encryption");
  }
  expectBytes(fields, 13, req.collection_id, "collection id");
  if (varintField(fields, 14) !== (req.auto_finalize === true ? 1n : 0n)) throw mismatch("auto_finalize");
  expectOnlyFields(fields, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14], "create intent");
  expectNoDuplicateFields(fields, "create intent", [7, 9]);
}

function checkBatchCommit(fields: WireField[], req: Json): void {
  compareAll(fields, req, [SIGNER, INTENT]);
  compareList(fields, 3, req.receipts, "receipt count", (inner, r, i) => {
    expectOnlyFields(inner, [1, 2, 3, 4], `receipt ${i} fields`);
    compareAll(inner, r, [
      [1, "miner_id", "varint", `receipt ${i} miner id`],
      [2, "segment_index", "varint", `receipt ${i} segment index`],
      [3, "shard_index", "varint", `receipt ${i} shard index`],
      [4, "shard_hash", "bytes", `receipt ${i} shard hash`],
    ]);
    expectNoDuplicateFields(inner, `receipt ${i} fields`);
  });
  compareList(fields, 4, req.signatures, "signature count", (inner, s, i) => {
    expectOnlyFields(inner, [1, 2], `signature ${i} fields`);
    compareAll(inner, s, [
      [1, "miner_id", "varint", `signature ${i} miner id`],
      [2, "signature", "bytes", `signature ${i} signature`],
    ]);
    expectNoDuplicateFields(inner, `signature ${i} fields`);
  });
  expectOnlyFields(fields, [1, 2, 3, 4], "batch commit");
  expectNoDuplicateFields(fields, "batch commit", [3, 4]);
}

const COIN_LIST = (fields: WireField[], req: Json, field: number, key: string, label: string) => {
  compareList(fields, field, req[key], `${label} coin count`, (inner, c, i) => {
    compareAll(inner, c, [
      [1, "denom", "string", `${label} ${i} denom`],
      [2, "amount", "string", `${label} ${i} amount`],
    ]);
    closed(inner, [1, 2], `${label} ${i}`);
  });
};

const RULES: Record<string, Rule> = {
  "/zelk.storage.MsgCreateIntent": { check: checkCreateIntent },
  "/zelk.storage.MsgBatchCommit": { check: checkBatchCommit },
  "/zelk.storage.MsgFinalizeDeal": plain("finalize deal", [SIGNER, INTENT]),
  "/zelk.storage.MsgTerminateDeal": plain("terminate deal", [SIGNER, INTENT]),
  "/zelk.storage.MsgSettleDeal": plain("settle deal", [SIGNER, INTENT]),
  "/zelk.storage.MsgReassignShards": plain("reassign shards", [SIGNER, INTENT]),
  "/zelk.storage.MsgPutKeyEnvelope": plain(
    "put key envelope",
    [
      SIGNER,
      INTENT,
      [3, "recipient", "bytes"],
      [4, "recipient_type", "varint", "recipient type"],
      [5, "algorithm", "string"],
      [6, "encrypted_data_key", "bytes", "encrypted data key"],
      [7, "data_key_hash", "bytes", "data key hash"],
      [8, "nonce", "bytes"],
      [9, "ephemeral_public_key", "bytes", "ephemeral public key"],
      [10, "salt", "bytes"],
      [11, "listing_id", "string", "listing id"],
      [12, "key_epoch", "varint", "key epoch"],
      [13, "expires_at", "varint", "expires at"],
      [14, "deliverer", "bytes"],
      [15, "signature", "bytes"],
    ],
    (fields) => expectSignature65(fields, 15, "envelope signature"),
  ),
  "/zelk.storage.MsgRevokeShare": plain("revoke share", [SIGNER, [2, "share_id", "bytes", "share id"]]),
  "/zelk.storage.MsgTransferIntent": plain("transfer intent", [SIGNER, INTENT, [3, "new_owner", "bytes", "new owner"]]),
  "/zelk.storage.MsgTransferIntentWithSig": plain(
    "transfer intent with sig",
    [
      SIGNER,
      INTENT,
      [3, "from", "bytes"],
      [4, "to", "bytes"],
      [5, "deliverer", "bytes"],
      [6, "min_price", "string", "min price"],
      [7, "currency", "string"],
      [8, "expiry", "varint"],
      [9, "nonce", "varint"],
      [10, "signature", "bytes"],
    ],
    (fields) => expectSignature65(fields, 10, "transfer signature"),
  ),
  "/zelk.storage.MsgRenewDeal": plain("renew deal", [SIGNER, INTENT, [3, "duration_seconds", "varint", "duration seconds"]]),
  "/zelk.storage.MsgTopUpPermanentFund": plain("top up permanent fund", [SIGNER, INTENT, [3, "amount", "string"]]),
  "/zelk.storage.MsgCreateUploadSession": plain("create upload session", [
    SIGNER,
    [2, "agent", "bytes"],
    [3, "fee_budget", "string", "fee budget"],
    [4, "gas_budget", "string", "gas budget"],
    [5, "expires_unix", "varint", "expires unix"],
    [6, "planned_intents", "varint", "planned intents"],
    [7, "client_ref", "string", "client ref"],
  ]),
  "/zelk.storage.MsgCloseUploadSession": plain("close upload session", [SIGNER, [2, "session_id", "bytes", "session id"]]),
  "/zelk.storage.MsgAppendRecord": plain("append record", [
    SIGNER,
    [2, "collection_id", "bytes", "collection id"],
    [3, "intent_id", "bytes", "intent id"],
    [4, "parent_record", "bytes", "parent record"],
    [5, "kind", "string"],
    [6, "key", "string"],
    [7, "manifest_root", "bytes", "manifest root"],
  ]),
  "/zelk.agentkey.v1.MsgRegisterEncryptionKey": plain("register encryption key", [
    [1, "master", "string"],
    [2, "encryption_public_key", "string", "encryption public key"],
    [3, "nonce", "varint"],
    [4, "signature", "string"],
    [5, "relayer", "string"],
  ]),
  "/cosmos.bank.v1beta1.MsgSend": {
    check: (fields, req) => {
      compareAll(fields, req, [
        [1, "from_address", "string", "from address"],
        [2, "to_address", "string", "to address"],
      ]);
      COIN_LIST(fields, req, 3, "amount", "amount");
      expectOnlyFields(fields, [1, 2, 3], "send");
      expectNoDuplicateFields(fields, "send", [3]);
    },
  },
};

export function hasPayloadRule(typeUrl: string): boolean {
  return Object.hasOwn(RULES, typeUrl);
}

export function verifyInnerPayload(typeUrl: string, bytes: Uint8Array, requestedJson: string): void {
  const rule = Object.hasOwn(RULES, typeUrl) ? RULES[typeUrl] : undefined;
  if (!rule) throw new Error(`unsigned transaction carries a message of type ${typeUrl}, which the client cannot check`);
  const requested = JSON.parse(requestedJson) as unknown;
  rule.check(parseWireFields(bytes), asJson(requested));
}
