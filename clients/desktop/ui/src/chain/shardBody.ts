// The JSON bodies of shard upload documents. A shard travels as base64 in its document's
// `dataBase64`, up to 700 KB of text per request; JSON.stringify copies that text and scans it
// for characters to escape, of which base64 has none. A document made by `withShardData`
// carries base64 this client wrote from the shard's bytes, and its body takes that text into
// the JSON as it stands: the same bytes as JSON.stringify gives, without the pass over the
// shard. Any other document goes through JSON.stringify.
import { bytesToBase64 } from "../encoding/base64";
import { toWirePayload } from "./wireKeys";

const WRITTEN_HERE = new WeakSet<object>();
const DATA_FIELD = '"data_base64":""';

// `doc` with `dataBase64` set to the base64 of `data`, frozen: its text stays the one written.
// `written` is that text when this client's encoder already wrote it from the same bytes.
export function withShardData<T extends object>(doc: T, data: Uint8Array, written?: string): Readonly<T & { dataBase64: string }> {
  const out = Object.freeze({ ...doc, dataBase64: written ?? bytesToBase64(data) });
  WRITTEN_HERE.add(out);
  return out;
}

// The request body of an upload document, in the gateway's snake_case keys.
export function shardUploadBody(payload: unknown): string {
  if (typeof payload !== "object" || payload === null || !WRITTEN_HERE.has(payload)) return JSON.stringify(toWirePayload(payload));
  const data = (payload as { dataBase64: string }).dataBase64;
  const head = JSON.stringify(toWirePayload({ ...payload, dataBase64: "" }));
  // The document is flat, so the empty field is the top-level one; a quote inside a string
  // value is always escaped, so the text cannot stand inside one.
  const at = head.indexOf(DATA_FIELD);
  if (at < 0) return JSON.stringify(toWirePayload(payload));
  const cut = at + DATA_FIELD.length - 1;
  return head.slice(0, cut) + data + head.slice(cut);
}
