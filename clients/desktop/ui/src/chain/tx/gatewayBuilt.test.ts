// The checks of transactions the gateway builds: owner transactions from /tx/build and agent
// transactions from /tx/exec, each against answers tampered with one way at a time.
import { base64ToBytes } from "../../encoding/base64";
import { builtTx, msgExec } from "../../testing/builtTx";
import { addressToBech32 } from "./addresses";
import { keyTxSigner } from "../../../test/txSigner";
import { ChainApi } from "../chainApi";
import { fakeFetch, json } from "../../testing/fakeFetch";
import { type ExecAnswer, execAndBroadcast, verifyGatewaySignDoc } from "./agentTx";
import { signedTxHash } from "./envelope";
import { MSG, msgFinalize } from "./jsonMessages";
import { compressedPublicKey, keccak256, ownerPublicKeyHex, privateKeyAddress, recoverPublicKey } from "./keys";
import { FOREIGN_OWNER_KEY, type OwnerBuildAnswer, buildOwnerTxRequest, masterMatchesAddress, ownerExec, verifyOwnerTxBuild } from "./ownerTx";
import { concat, fieldBytes, fieldString } from "./protobuf";
import { GAS_PRICE_CEILING_WEI } from "./submit";

const KEY = "0x" + "42".repeat(32);
const OTHER_KEY = "0x" + "43".repeat(32);
const ADDRESS = privateKeyAddress(KEY);
const SIGNER = addressToBech32(ADDRESS);
const PUB = compressedPublicKey(KEY);
const ID = "ab".repeat(32);
const fin = msgFinalize(ADDRESS, ID);
const finBody = (signer = SIGNER, ...more: Uint8Array[]) => concat([fieldString(1, signer), fieldBytes(2, base64ToBytes(JSON.parse(fin.value).intent_id)), ...more]);
const finMsg = (signer = SIGNER, ...more: Uint8Array[]): { typeUrl: string; body: Uint8Array } => ({ typeUrl: MSG.finalize, body: finBody(signer, ...more) });
const PRICE = 50_000_000_000n;

function request(o: { gas?: number; fee?: string; memo?: string; messages?: { type_url: string; value: string }[] } = {}) {
  return buildOwnerTxRequest({ signer: SIGNER, publicKey: ownerPublicKeyHex(KEY), messages: o.messages ?? [fin], ...o });
}

function answer(parts: Partial<Parameters<typeof builtTx>[0]> = {}, extra: Partial<OwnerBuildAnswer> = {}): OwnerBuildAnswer {
  const fee = parts.fee ?? { amount: "4000000", gas: 200_000n };
  return { ...builtTx({ messages: [finMsg()], publicKey: PUB, fee, ...parts }), signer: SIGNER, sign_mode: "SIGN_MODE_DIRECT", gas: Number(fee.gas), fee: `${fee.amount}wei`, ...extra };
}

type OwnerCase = [name: string, answer: OwnerBuildAnswer, request: ReturnType<typeof request>, error: string | null];

const ownerCases: OwnerCase[] = [
  ["as asked", answer(), request(), null],
  ["another sign mode", answer({}, { sign_mode: "SIGN_MODE_LEGACY_AMINO_JSON" }), request(), "build response is not a SIGN_MODE_DIRECT sign doc"],
  [
    "another signer",
    answer({}, { signer: addressToBech32(privateKeyAddress(OTHER_KEY)) }),
    request(),
    `build response signer ${addressToBech32(privateKeyAddress(OTHER_KEY))} does not match ${SIGNER}`,
  ],
  ["a sign document of other bytes", { ...answer(), tx_bytes: answer({ memo: "x" }).tx_bytes }, request(), "sign_doc does not match tx_bytes"],
  ["another chain", answer({ chainId: "other-chain" }), request(), "sign_doc chain id other-chain does not match zelk-testnet-v2"],
  ["no chain id", answer({ chainId: "" }), request(), "sign_doc is missing the chain id"],
  ["an extra message", answer({ messages: [finMsg(), finMsg()] }), request(), "unsigned transaction message count does not match the request"],
  ["another message type", answer({ messages: [{ typeUrl: MSG.reassign, body: finBody() }] }), request(), "unsigned transaction message 0 type does not match the request"],
  ["a changed inner signer", answer({ messages: [finMsg("cosmos1thief")] }), request(), "unsigned transaction signer does not match the request"],
  ["an appended inner signer", answer({ messages: [finMsg(SIGNER, fieldString(1, "cosmos1thief"))] }), request(), "unsigned transaction finalize deal carries a duplicate field 1"],
  ["an extra inner field", answer({ messages: [finMsg(SIGNER, fieldString(9, "x"))] }), request(), "unsigned transaction finalize deal carries fields the request did not ask for"],
  [
    "a foreign type URL asked and built",
    answer({ messages: [{ typeUrl: "/cosmos.bank.v1beta1.MsgMultiSend", body: new Uint8Array(0) }] }),
    request({ messages: [{ type_url: "/cosmos.bank.v1beta1.MsgMultiSend", value: "{}" }] }),
    "unsigned transaction carries a message of type /cosmos.bank.v1beta1.MsgMultiSend, which the client cannot check",
  ],
  ["another memo", answer({ memo: "gift" }), request({ memo: "mine" }), "unsigned transaction memo does not match the request"],
  ["a memo nobody asked for", answer({ memo: "gift" }), request(), null],
  ["no fee", answer({ authInfo: concat([fieldBytes(1, new Uint8Array(0))]) }), request(), "sign_doc has no fee"],
  ["a gas above a block", answer({ fee: { amount: "4000000", gas: 28_000_001n } }), request(), "build response gas 28000001 is above the 28000000 one block can hold"],
  ["a gas echo that differs", answer({}, { gas: 100_000 }), request(), "build response must echo the gas limit it signed"],
  ["a gas other than asked", answer(), request({ gas: 300_000 }), "unsigned transaction gas limit does not match the request"],
  ["no fee echo", answer({}, { fee: undefined }), request(), "build response must echo the fee it signed"],
  ["a coin other than the echo", answer({}, { fee: "4000001wei" }), request(), "unsigned transaction fee does not match the request"],
  ["a coin of another denomination", answer({ fee: { amount: "4000000", denom: "uatom", gas: 200_000n } }), request(), "unsigned transaction fee does not match the request"],
  ["a zero fee", answer({ fee: { amount: "0", gas: 200_000n } }), request(), "unsigned transaction fee is zero"],
  [
    "a fee above 4x the market",
    answer({ fee: { amount: String(200_000n * PRICE * 4n + 1n), gas: 200_000n } }),
    request(),
    `build response fee ${200_000n * PRICE * 4n + 1n}wei is more than 4x the market price for 200000 gas`,
  ],
  ["a fee of exactly 4x the market", answer({ fee: { amount: String(200_000n * PRICE * 4n), gas: 200_000n } }), request(), null],
  ["a requested fee with leading zeros", answer({ fee: { amount: "500", gas: 300_000n } }), request({ gas: 300_000, fee: "000500wei" }), null],
  [
    "a requested fee signed with leading zeros",
    answer({ fee: { amount: "000500", gas: 300_000n } }),
    request({ gas: 300_000, fee: "000500wei" }),
    "unsigned transaction fee does not match the request",
  ],
  ["another public key", answer({ publicKey: compressedPublicKey(OTHER_KEY) }), request(), "sign_doc public key does not match the owner key"],
  [
    "a public key of another type",
    answer({
      authInfo: concat([
        fieldBytes(1, fieldBytes(1, concat([fieldString(1, "/cosmos.crypto.secp256k1.PubKey"), fieldBytes(2, fieldBytes(1, PUB))]))),
        fieldBytes(2, concat([fieldBytes(1, concat([fieldString(1, "wei"), fieldString(2, "4000000")])), new Uint8Array([0x10, 0xc0, 0x9a, 0x0c])])),
      ]),
    }),
    request(),
    "unexpected signer public key type: /cosmos.crypto.secp256k1.PubKey",
  ],
  ["a sequence other than the echo", answer({ sequence: 4n }, { sequence: "5" }), request(), "sign_doc sequence does not match the build response"],
  ["a sequence equal to the echo", answer({ sequence: 5n }, { sequence: "5" }), request(), null],
];

describe("verifyOwnerTxBuild", () => {
  it.each(ownerCases)("%s", (_name, built, req, error) => {
    const run = () => verifyOwnerTxBuild(built, req, PRICE, "zelk-testnet-v2");
    if (error === null) expect(run).not.toThrow();
    else expect(run).toThrow(error);
  });

  it.each([
    [{ signer: " " }, "owner transaction requires a signer"],
    [{ publicKey: "04" + "11".repeat(32) }, "owner public key must be the compressed 33-byte secp256k1 key"],
    [{ messages: [] }, "owner transaction requires at least one message"],
    [{ gas: 1.5 }, "owner transaction gas must be a non-negative safe integer"],
    [{ gas: 10, fee: "5 wei" }, "owner transaction fee must be a wei coin string (<amount>wei), got 5 wei"],
    [{ fee: "5wei" }, "owner transaction fee needs an explicit gas limit: without one the gateway prices the fee itself"],
    [{ messages: [{ type_url: "", value: "{}" }] }, "message 0: type_url is required"],
    [{ messages: [{ type_url: "x", value: "{" }] }, "message 0: value is not valid JSON"],
    [{ messages: [{ type_url: "x", value: '"{}"' }] }, "message 0: value must be a JSON object, not a JSON-encoded string or array"],
  ])("buildOwnerTxRequest refuses %j", (change, error) => {
    expect(() => buildOwnerTxRequest({ signer: SIGNER, publicKey: ownerPublicKeyHex(KEY), messages: [fin], ...change })).toThrow(error);
  });
});

const AGENT_KEY = "0x" + "77".repeat(32);
const AGENT = addressToBech32(privateKeyAddress(AGENT_KEY));
const AGENT_PUB = compressedPublicKey(AGENT_KEY);

function execAnswer(parts: Partial<Parameters<typeof builtTx>[0]> = {}, inner = [finMsg()], grantee = AGENT): ExecAnswer {
  return { ...builtTx({ messages: [msgExec(grantee, inner)], publicKey: AGENT_PUB, fee: { amount: "1000", gas: 200_000n }, ...parts }), grantee: AGENT };
}

type ExecCase = [name: string, answer: ExecAnswer, bounds: Parameters<typeof verifyGatewaySignDoc>[3], error: string | null];

const bounds = { agentPublicKey: AGENT_PUB, gasPriceWei: PRICE };
const execCases: ExecCase[] = [
  ["as asked", execAnswer(), bounds, null],
  ["another grantee inside", execAnswer({}, [finMsg()], addressToBech32(ADDRESS)), bounds, "MsgExec grantee does not match the response"],
  ["not an exec", { ...builtTx({ messages: [finMsg()], publicKey: AGENT_PUB }), grantee: AGENT }, bounds, "unsigned transaction is not a single MsgExec"],
  ["two execs", { ...builtTx({ messages: [msgExec(AGENT, [finMsg()]), msgExec(AGENT, [finMsg()])], publicKey: AGENT_PUB }), grantee: AGENT }, bounds, "unsigned transaction is not a single MsgExec"],
  ["an extra inner message", execAnswer({}, [finMsg(), finMsg()]), bounds, "unsigned transaction message count does not match the request"],
  ["another inner type", execAnswer({}, [{ typeUrl: MSG.reassign, body: finBody() }]), bounds, "unsigned transaction message 0 type does not match the request"],
  ["a changed inner signer", execAnswer({}, [finMsg("cosmos1thief")]), bounds, "unsigned transaction signer does not match the request"],
  ["an appended inner field", execAnswer({}, [finMsg(SIGNER, fieldString(1, "cosmos1thief"))]), bounds, "unsigned transaction finalize deal carries a duplicate field 1"],
  ["another chain", execAnswer({ chainId: "x" }), bounds, "sign_doc chain id x does not match zelk-testnet-v2"],
  [
    "a fee above 4x the market",
    execAnswer({ fee: { amount: String(200_000n * PRICE * 4n + 1n), gas: 200_000n } }),
    bounds,
    `build response fee ${200_000n * PRICE * 4n + 1n}wei is more than 4x the market price for 200000 gas`,
  ],
  ["a fee within 4x the market", execAnswer({ fee: { amount: String(200_000n * PRICE * 4n), gas: 200_000n } }), bounds, null],
  [
    "an inflated market above the client's ceiling",
    execAnswer({ fee: { amount: String(200_000n * GAS_PRICE_CEILING_WEI * 4n + 1n), gas: 200_000n } }),
    { ...bounds, gasPriceWei: GAS_PRICE_CEILING_WEI * 1000n },
    "is more than 4x the market price for 200000 gas",
  ],
  ["a gas above a block", execAnswer({ fee: { amount: "1", gas: 28_000_001n } }), bounds, "build response gas 28000001 is above the 28000000 one block can hold"],
  ["no gas", execAnswer({ fee: { amount: "1", gas: 0n } }), bounds, "sign_doc has no gas limit"],
  ["a gas other than asked", execAnswer(), { ...bounds, gas: 300_000 }, "unsigned transaction gas limit does not match the request"],
  ["a fee other than asked", execAnswer(), { ...bounds, gas: 200_000, fee: "999wei" }, "unsigned transaction fee does not match the request"],
  ["the fee asked", execAnswer(), { ...bounds, gas: 200_000, fee: "01000wei" }, null],
  ["a fee of another denomination", execAnswer({ fee: { amount: "1000", denom: "uatom", gas: 200_000n } }), bounds, "unsigned transaction fee does not match the request"],
  ["a zero fee", execAnswer({ fee: { amount: "0", gas: 200_000n } }), bounds, "unsigned transaction fee is zero"],
  ["another memo", execAnswer({ memo: "x" }), { ...bounds, memo: "y" }, "unsigned transaction memo does not match the request"],
  ["another signing key", execAnswer({ publicKey: PUB }), bounds, "sign_doc public key does not match the agent key"],
  ["no fee", execAnswer({ authInfo: fieldBytes(1, new Uint8Array(0)) }), bounds, "sign_doc has no fee"],
];

describe("verifyGatewaySignDoc", () => {
  it.each(execCases)("%s", (_name, built, b, error) => {
    const run = () => verifyGatewaySignDoc(built, [fin], "zelk-testnet-v2", b);
    if (error === null) expect(run).not.toThrow();
    else expect(run).toThrow(error);
  });

  it("refuses an exec with a second grantee", () => {
    const exec = msgExec(AGENT, [finMsg()]);
    const built = { ...builtTx({ messages: [{ typeUrl: exec.typeUrl, body: concat([exec.body, fieldString(1, "cosmos1thief")]) }], publicKey: AGENT_PUB }), grantee: AGENT };
    expect(() => verifyGatewaySignDoc(built, [fin], undefined, bounds)).toThrow("unsigned transaction MsgExec carries fields the request did not ask for");
  });
});

describe("ownerExec and execAndBroadcast", () => {
  const GW = "http://gw.test";

  function gatewayNet() {
    const net = fakeFetch();
    net.script(`${GW}/status`, json(200, { chain_id: "zelk-testnet-v2" }));
    net.script(`${GW}/fee-market`, json(200, { suggested_gas_price_wei: String(PRICE) }));
    net.script(`${GW}/tx/broadcast`, json(200, { txhash: "AA", code: 0 }));
    return net;
  }

  it("checks the build, signs the sign document and broadcasts the gateway's bytes", async () => {
    const net = gatewayNet();
    const built = answer();
    net.script(`${GW}/tx/build`, json(200, built));
    const signer = keyTxSigner(KEY);
    const hashes: string[] = [];
    const api = new ChainApi(GW, { fetchImpl: net.fetch });
    await expect(ownerExec(api, { messages: [fin], master: ADDRESS.toUpperCase().replace("0X", "0x"), signer, onSigned: (h) => hashes.push(h) })).resolves.toMatchObject({ code: 0 });
    const sentBuild = JSON.parse(net.calls.find((c) => c.url === `${GW}/tx/build`)!.body!) as Record<string, unknown>;
    expect(sentBuild).toEqual({ signer: SIGNER, public_key: ownerPublicKeyHex(KEY), messages: [{ type_url: MSG.finalize, value: JSON.parse(fin.value) }], gas: 0, fee: "" });
    const sentBroadcast = JSON.parse(net.calls.find((c) => c.url === `${GW}/tx/broadcast`)!.body!) as { tx_bytes: string; signature: string };
    expect(sentBroadcast.tx_bytes).toBe(built.tx_bytes);
    expect(signer.digests).toEqual([keccak256(base64ToBytes(built.sign_doc))]);
    expect(hashes).toEqual([signedTxHash(built.tx_bytes, sentBroadcast.signature)]);
  });

  it("signs nothing and sends nothing after a failed check", async () => {
    const net = gatewayNet();
    net.script(`${GW}/tx/build`, json(200, answer({ messages: [finMsg(SIGNER, fieldString(1, "cosmos1thief"))] })));
    const signer = keyTxSigner(KEY);
    const api = new ChainApi(GW, { fetchImpl: net.fetch });
    await expect(ownerExec(api, { messages: [fin], signer })).rejects.toThrow("unsigned transaction finalize deal carries a duplicate field 1");
    expect(signer.digests).toHaveLength(0);
    expect(net.calls.some((c) => c.url === `${GW}/tx/broadcast`)).toBe(false);
  });

  it.each([
    [{ status: 500, body: "busy" }, "tx/build failed: busy"],
    [{ status: 200, body: "<html>" }, "tx/build returned a non-JSON response"],
    [json(200, { sign_doc: "a", signer: "b", sign_mode: "SIGN_MODE_DIRECT" }), "tx/build response is missing tx_bytes"],
    [json(200, { tx_bytes: "a", signer: "b", sign_mode: "SIGN_MODE_DIRECT" }), "tx/build response is missing sign_doc"],
    [json(200, { tx_bytes: "a", sign_doc: "b", sign_mode: "SIGN_MODE_DIRECT" }), "tx/build response is missing the signer"],
    [json(200, { tx_bytes: "a", sign_doc: "b", signer: "c", sign_mode: "SIGN_MODE_TEXTUAL" }), "tx/build returned an unsupported sign mode: SIGN_MODE_TEXTUAL"],
  ])("refuses the build answer %j", async (step, error) => {
    const net = gatewayNet();
    net.script(`${GW}/tx/build`, step);
    await expect(ownerExec(new ChainApi(GW, { fetchImpl: net.fetch }), { messages: [fin], privateKey: KEY })).rejects.toThrow(error);
  });

  it("refuses a master that is not the signing key's", async () => {
    const api = new ChainApi(GW, { fetchImpl: gatewayNet().fetch });
    await expect(ownerExec(api, { messages: [fin], privateKey: KEY, master: addressToBech32(privateKeyAddress(OTHER_KEY)) })).rejects.toThrow(FOREIGN_OWNER_KEY);
    await expect(ownerExec(api, { messages: [fin], signer: keyTxSigner(KEY), master: privateKeyAddress(OTHER_KEY) })).rejects.toThrow(FOREIGN_OWNER_KEY);
    expect(masterMatchesAddress(SIGNER.toUpperCase(), ADDRESS)).toBe(true);
  });

  it("an agent transaction: checks the grantee first, bounds the fee by the gateway's market, signs with the agent key", async () => {
    const net = gatewayNet();
    net.script(`${GW}/tx/exec`, json(200, { ...execAnswer(), grantee: addressToBech32(ADDRESS) }));
    await expect(execAndBroadcast(GW, AGENT, AGENT_KEY, [fin], { fetchImpl: net.fetch })).rejects.toThrow("tx/exec grantee does not match the agent key");
    net.script(`${GW}/tx/exec`, json(200, execAnswer({ fee: { amount: String(200_000n * PRICE * 4n + 1n), gas: 200_000n } })));
    await expect(execAndBroadcast(GW, AGENT, AGENT_KEY, [fin], { fetchImpl: net.fetch })).rejects.toThrow("is more than 4x the market price");
    expect(net.calls.some((c) => c.url === `${GW}/tx/broadcast`)).toBe(false);
    const built = execAnswer();
    net.script(`${GW}/tx/exec`, json(200, built));
    await expect(execAndBroadcast(GW, AGENT, AGENT_KEY, [fin], { fetchImpl: net.fetch, memo: "" })).resolves.toMatchObject({ code: 0 });
    const body = JSON.parse(net.calls.find((c) => c.url === `${GW}/tx/broadcast`)!.body!) as { signature: string; public_key: string };
    expect(recoverPublicKey(keccak256(base64ToBytes(built.sign_doc)), base64ToBytes(body.signature))).toEqual(AGENT_PUB);
    expect(JSON.parse(net.calls.filter((c) => c.url === `${GW}/tx/exec`).at(-1)!.body!)).toEqual({
      agent_address: AGENT,
      messages: [{ type_url: MSG.finalize, value: JSON.parse(fin.value) }],
      memo: "",
    });
  });
});
