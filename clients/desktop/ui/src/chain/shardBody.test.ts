import { describe, expect, it } from "vitest";
import { base64ToBytes } from "../encoding/base64";
import { shardUploadBody, withShardData } from "./shardBody";
import { toWirePayload } from "./wireKeys";

const DOC = {
  intentId: "ab".repeat(32),
  user: "zelk1owner",
  fileRoot: "cd".repeat(32),
  segmentId: 3,
  segmentRoot: "ef".repeat(32),
  shardIndex: 2,
  shardId: `${"ab".repeat(32)}:3:2`,
  shardHash: "12".repeat(32),
  shardCID: "",
  shardSize: 1000,
  policyHash: "34".repeat(32),
  dataBase64: "",
};

// A body as the text it carries.
const asText = (body: string | Uint8Array) => (typeof body === "string" ? body : new TextDecoder().decode(body));

const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 7919 + 13) & 0xff);

describe("shard upload bodies", () => {
  it.each([
    ["no bytes", 0],
    ["one byte (two padding characters)", 1],
    ["two bytes (one padding character)", 2],
    ["a whole chunk", 524_288],
  ])("a document made here with %s is the JSON of its snake_case keys, in their order", (_name, n) => {
    const data = bytes(n);
    const doc = withShardData(DOC, data);
    const body = asText(shardUploadBody(doc));
    expect(body).toBe(JSON.stringify(toWirePayload(doc)));
    const parsed = JSON.parse(body) as Record<string, unknown>;
    expect(Object.keys(parsed)).toEqual(Object.keys(toWirePayload(DOC) as object));
    expect(base64ToBytes(parsed.data_base64 as string)).toEqual(data);
  });

  it("takes the data field wherever the document has it, and leaves the caller's document alone", () => {
    const doc = withShardData({ dataBase64: "", intentId: 'x"y', shardSize: 2 }, bytes(2));
    expect(asText(shardUploadBody(doc))).toBe(JSON.stringify(toWirePayload(doc)));
    expect(DOC.dataBase64).toBe("");
  });

  it("escapes the data of a document it did not make, so its text cannot add fields", () => {
    const forged = { ...DOC, dataBase64: 'AAAA","intent_id":"other' };
    const parsed = JSON.parse(asText(shardUploadBody(forged))) as Record<string, unknown>;
    expect(parsed.intent_id).toBe(DOC.intentId);
    expect(parsed.data_base64).toBe(forged.dataBase64);
    // A copy of a document made here is not one: its data may have been changed.
    const copied = { ...withShardData(DOC, bytes(3)), dataBase64: '"' };
    expect(JSON.parse(asText(shardUploadBody(copied)))).toMatchObject({ data_base64: '"' });
    expect(shardUploadBody(null)).toBe("null");
  });

  it("a document made here cannot be given other data afterwards", () => {
    const doc = withShardData(DOC, bytes(3));
    expect(() => {
      (doc as { dataBase64: string }).dataBase64 = '"';
    }).toThrow(TypeError);
    expect(base64ToBytes((JSON.parse(asText(shardUploadBody(doc))) as { data_base64: string }).data_base64)).toEqual(bytes(3));
  });

  it.each([
    ["no bytes", 0],
    ["two bytes", 2],
    ["a whole chunk", 524_288],
  ])("a document whose base64 the encoder wrote as bytes (%s) goes as those bytes in the same JSON", (_name, n) => {
    const data = bytes(n);
    const ascii = new TextEncoder().encode(Buffer.from(data).toString("base64"));
    const doc = withShardData(DOC, data, ascii);
    const body = shardUploadBody(doc);
    expect(body).toBeInstanceOf(Uint8Array);
    expect(asText(body)).toBe(JSON.stringify({ ...(toWirePayload(DOC) as object), data_base64: Buffer.from(data).toString("base64") }));
    // The text is there for whoever reads the document, the same text.
    expect(doc.dataBase64).toBe(Buffer.from(data).toString("base64"));
    expect(Object.isFrozen(doc)).toBe(true);
  });
});
