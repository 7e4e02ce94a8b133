// Bytes a gateway sends are outside input: the protobuf reader, the payload checks and the
// sign-document checks answer mutated transactions with a value or an Error, never anything
// else, and no mutation of a checked message slips through as the original request.
import { bytesToBase64 } from "../../encoding/base64";
import { builtTx, msgExec } from "../../testing/builtTx";
import { addressToBech32, bech32Decode } from "./addresses";
import { verifyGatewaySignDoc } from "./agentTx";
import { MSG, msgFinalize, msgPutKeyEnvelopeJson } from "./jsonMessages";
import { compressedPublicKey, privateKeyAddress } from "./keys";
import { msgPutKeyEnvelope } from "./messages";
import { verifyInnerPayload } from "./payloadChecks";
import { parseWireFields } from "./protobuf";
import { decodeBuiltTx } from "./signedDoc";

function roller(seed: number) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

// A copy with a few bytes changed, dropped or inserted, or cut short.
function mutate(bytes: Uint8Array, roll: () => number): Uint8Array {
  const out = Array.from(bytes);
  const edits = 1 + Math.floor(roll() * 3);
  for (let i = 0; i < edits; i++) {
    const at = Math.floor(roll() * (out.length + 1));
    const kind = roll();
    if (kind < 0.4 && out.length > 0) out[Math.min(at, out.length - 1)] = Math.floor(roll() * 256);
    else if (kind < 0.6) out.splice(at, 1);
    else if (kind < 0.8) out.splice(at, 0, Math.floor(roll() * 256));
    else out.length = Math.min(out.length, at);
  }
  return Uint8Array.from(out);
}

function expectErrorOrValue(run: () => unknown): "ok" | "refused" {
  try {
    run();
    return "ok";
  } catch (err) {
    expect(err).toBeInstanceOf(Error);
    return "refused";
  }
}

const KEY = "0x" + "61".repeat(32);
const ADDRESS = privateKeyAddress(KEY);
const AGENT_KEY = "0x" + "62".repeat(32);
const AGENT = addressToBech32(privateKeyAddress(AGENT_KEY));

describe("mutated gateway bytes", () => {
  it("the reader and the payload check refuse or accept, and never accept a changed envelope", () => {
    const request = msgPutKeyEnvelopeJson({
      master: ADDRESS,
      intentId: "ab".repeat(32),
      recipient: new Uint8Array(20).fill(1),
      recipientType: 2,
      algorithm: "x25519",
      encryptedDataKey: new Uint8Array(48).fill(2),
      dataKeyHash: new Uint8Array(32).fill(3),
      nonce: new Uint8Array(12).fill(4),
      keyEpoch: 1,
      expiresAt: 99,
      signature: "05".repeat(65),
    });
    const v = JSON.parse(request.value) as Record<string, unknown>;
    const original = msgPutKeyEnvelope({
      signer: String(v.signer),
      intentId: "ab".repeat(32),
      recipient: new Uint8Array(20).fill(1),
      recipientType: 2,
      algorithm: "x25519",
      encryptedDataKey: new Uint8Array(48).fill(2),
      dataKeyHash: new Uint8Array(32).fill(3),
      nonce: new Uint8Array(12).fill(4),
      keyEpoch: 1,
      expiresAt: 99,
      signature: new Uint8Array(65).fill(5),
    }).body;
    expect(() => verifyInnerPayload(MSG.putKeyEnvelope, original, request.value)).not.toThrow();
    const roll = roller(17);
    let refused = 0;
    for (let i = 0; i < 2000; i++) {
      const bytes = mutate(original, roll);
      expectErrorOrValue(() => parseWireFields(bytes));
      const result = expectErrorOrValue(() => verifyInnerPayload(MSG.putKeyEnvelope, bytes, request.value));
      if (result === "refused") refused++;
      // Whatever passes reads, field by field, as the original does.
      else expect(parseWireFields(bytes)).toEqual(parseWireFields(original));
      expectErrorOrValue(() => bech32Decode(new TextDecoder().decode(bytes)));
    }
    expect(refused).toBeGreaterThan(1500);
  });

  it("the sign-document checks refuse or accept mutated exec answers", () => {
    const fin = msgFinalize(ADDRESS, "cd".repeat(32));
    const inner = { typeUrl: MSG.finalize, body: new Uint8Array(0) };
    const built = builtTx({ messages: [msgExec(AGENT, [inner])], publicKey: compressedPublicKey(AGENT_KEY) });
    const doc = Uint8Array.from(atob(built.sign_doc), (c) => c.charCodeAt(0));
    const roll = roller(29);
    for (let i = 0; i < 1000; i++) {
      const mutated = bytesToBase64(mutate(doc, roll));
      expectErrorOrValue(() => decodeBuiltTx(mutated, built.tx_bytes));
      const result = expectErrorOrValue(() => verifyGatewaySignDoc({ ...built, sign_doc: mutated, grantee: AGENT }, [fin]));
      // The original's inner message is empty, so nothing mutated can pass the finalisation's check.
      expect(result).toBe("refused");
    }
  });
});
