// The JSON bodies of shard upload documents. A shard travels as base64 in its document's
// `dataBase64`, up to 700 KB of text per request; JSON.stringify copies that text and scans it
// for characters to escape, of which base64 has none. A document made by `withShardData`
// carries base64 this client wrote from the shard's bytes, and its body takes that text into
// the JSON as it stands: the same bytes as JSON.stringify gives, without the pass over the
// shard. When the encoder already wrote the text as ASCII bytes, the body is those bytes between
// the document's other fields, and no text of the shard is made at all. Any other document goes
// through JSON.stringify.
import { bytesToBase64 } from "../encoding/base64";
import { toWirePayload } from "./wireKeys";

// A document made here: its other fields (with an empty `dataBase64`) and its data, as text or
// as ASCII bytes.
interface Made {
  fields: object;
  text?: string;
  ascii?: Uint8Array;
}

const MADE = new WeakMap<object, Made>();
const DATA_FIELD = '"data_base64":""';
const ASCII = new TextEncoder();
const TEXT = new TextDecoder();

// `doc` with `dataBase64` set to the base64 of `data`, frozen: its data stays the one written.
// `written` is that base64 as ASCII bytes when this client's encoder already wrote it from the
// same bytes; the document's `dataBase64` then reads them as text only when someone asks.
export function withShardData<T extends object>(doc: T, data: Uint8Array, written?: Uint8Array): Readonly<T & { dataBase64: string }> {
  const fields = { ...doc, dataBase64: "" };
  if (!written) {
    const text = bytesToBase64(data);
    const out = Object.freeze({ ...doc, dataBase64: text });
    MADE.set(out, { fields, text });
    return out;
  }
  let text: string | undefined;
  const out = Object.freeze(
    Object.defineProperty({ ...doc } as T & { dataBase64: string }, "dataBase64", {
      enumerable: true,
      get: () => (text ??= TEXT.decode(written)),
    }),
  );
  MADE.set(out, { fields, ascii: written });
  return out;
}

// The request body of an upload document, in the gateway's snake_case keys: text, or the same
// text's UTF-8 bytes for a document whose base64 was written as bytes.
export function shardUploadBody(payload: unknown): string | Uint8Array<ArrayBuffer> {
  const made = typeof payload === "object" && payload !== null ? MADE.get(payload) : undefined;
  if (!made) return JSON.stringify(toWirePayload(payload));
  const head = JSON.stringify(toWirePayload(made.fields));
  // The document is flat, so the empty field is the top-level one; a quote inside a string
  // value is always escaped, so the text cannot stand inside one.
  const at = head.indexOf(DATA_FIELD);
  if (at < 0) return JSON.stringify(toWirePayload(payload));
  const cut = at + DATA_FIELD.length - 1;
  if (made.text !== undefined) return head.slice(0, cut) + made.text + head.slice(cut);
  const before = ASCII.encode(head.slice(0, cut));
  const after = ASCII.encode(head.slice(cut));
  const data = made.ascii!;
  const body = new Uint8Array(before.length + data.length + after.length);
  body.set(before);
  body.set(data, before.length);
  body.set(after, before.length + data.length);
  return body;
}
