import { describe, expect, it, vi } from "vitest";
import { base64ToBytes } from "../encoding/base64";
import { builtTx, msgExec } from "../testing/builtTx";
import { keyTxSigner } from "../../test/txSigner";
import { ChainApi } from "../chain/chainApi";
import { fakeFetch, json } from "../testing/fakeFetch";
import { addressToBech32 } from "../chain/tx/addresses";
import { MSG, msgFinalize } from "../chain/tx/jsonMessages";
import { compressedPublicKey, privateKeyAddress } from "../chain/tx/keys";
import { concat, fieldBytes, fieldString } from "../chain/tx/protobuf";
import { NO_UPLOAD_SIGNER, createAgentUploadSigner, createOwnerUploadSigner, resolveUploadSigner, type UploadSigner } from "./uploadSigners";

const GW = "http://gw.test";
const OWNER_KEY = "0x" + "42".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const AGENT_KEY = "0x" + "77".repeat(32);
const AGENT = privateKeyAddress(AGENT_KEY);
const ID = "ab".repeat(32);

// MsgFinalizeDeal of `signer` as a gateway builds it.
function finalize(signer: string) {
  const fin = msgFinalize(signer, ID);
  const body = concat([fieldString(1, addressToBech32(signer)), fieldBytes(2, base64ToBytes(JSON.parse(fin.value).intent_id))]);
  return { fin, built: { typeUrl: MSG.finalize, body } };
}

function gateway() {
  const net = fakeFetch();
  net.script(`${GW}/status`, json(200, { chain_id: "zelk-testnet-v2" }));
  net.script(`${GW}/fee-market`, json(200, { suggested_gas_price_wei: "50000000000" }));
  net.script(`${GW}/tx/broadcast`, json(200, { txhash: "AA", height: "12", code: 0, session_id: "s1" }));
  const owner = finalize(OWNER);
  net.script(
    `${GW}/tx/build`,
    json(200, {
      ...builtTx({ messages: [owner.built], publicKey: compressedPublicKey(OWNER_KEY), fee: { amount: "4000000", gas: 200_000n }, memo: "zelk-upload" }),
      signer: addressToBech32(OWNER),
      sign_mode: "SIGN_MODE_DIRECT",
      gas: 200_000,
      fee: "4000000wei",
    }),
  );
  const agent = finalize(OWNER);
  net.script(
    `${GW}/tx/exec`,
    json(200, {
      ...builtTx({ messages: [msgExec(addressToBech32(AGENT), [agent.built])], publicKey: compressedPublicKey(AGENT_KEY), fee: { amount: "1000", gas: 200_000n }, memo: "zelk-commit" }),
      grantee: addressToBech32(AGENT),
    }),
  );
  return { net, api: new ChainApi(GW, { fetchImpl: net.fetch }), fin: owner.fin };
}

const count = (net: ReturnType<typeof fakeFetch>, path: string) => net.calls.filter((c) => c.url === GW + path).length;

describe("upload signers", () => {
  it("the owner signer asks the gas price once, hands out the hash before broadcasting and reads the answer", async () => {
    const { net, api, fin } = gateway();
    const signer = createOwnerUploadSigner(api, { master: OWNER, signer: keyTxSigner(OWNER_KEY) });
    expect(signer.kind).toBe("owner");
    const seen: { hash: string; broadcasts: number }[] = [];
    const onSignedTx = (hash: string) => seen.push({ hash, broadcasts: count(net, "/tx/broadcast") });
    const first = await signer.exec([fin], { memo: "zelk-upload", onSignedTx });
    await signer.exec([fin], { memo: "zelk-upload" });
    expect(first).toMatchObject({ txhash: "AA", height: 12, code: 0, session_id: "s1" });
    expect(seen).toHaveLength(1);
    expect(seen[0]!.hash).toMatch(/^[0-9A-F]{64}$/);
    expect(seen[0]!.broadcasts).toBe(0);
    expect(count(net, "/fee-market")).toBe(1);
    expect(count(net, "/tx/broadcast")).toBe(2);
  });

  it("the owner signer refuses a key that is not the owner's and sends nothing", async () => {
    const { net, api, fin } = gateway();
    const signer = createOwnerUploadSigner(api, { master: AGENT, privateKey: OWNER_KEY });
    await expect(signer.exec([fin], { memo: "zelk-upload" })).rejects.toThrow("does not belong to this wallet");
    expect(count(net, "/tx/broadcast")).toBe(0);
  });

  it("the agent signer runs the exec route against the gateway's chain id", async () => {
    const { net, api } = gateway();
    const { fin } = finalize(OWNER);
    const signer = createAgentUploadSigner(api, { agentAddress: AGENT, privateKey: AGENT_KEY });
    expect(signer.kind).toBe("agent");
    const hashes: string[] = [];
    await expect(signer.exec([fin], { memo: "zelk-commit", onSignedTx: (h) => hashes.push(h) })).resolves.toMatchObject({ txhash: "AA", code: 0 });
    expect(hashes).toHaveLength(1);
    expect(JSON.parse(net.calls.find((c) => c.url === `${GW}/tx/exec`)!.body!)).toMatchObject({ agent_address: addressToBech32(AGENT), memo: "zelk-commit" });
    expect(count(net, "/status")).toBe(1);
  });

  it.each([
    ["owner", "zelk-upload", (api: ChainApi) => createOwnerUploadSigner(api, { master: OWNER, signer: keyTxSigner(OWNER_KEY) })],
    ["agent", "zelk-commit", (api: ChainApi) => createAgentUploadSigner(api, { agentAddress: AGENT, privateKey: AGENT_KEY })],
  ] as const)("the %s signer asks the chain id as soon as it is made, once for all its transactions, again after a failed look-up", async (_kind, memo, make) => {
    const { net, api } = gateway();
    const { fin } = finalize(OWNER);
    const signer = make(api);
    // Asked as soon as the signer is made, before its first transaction.
    await vi.waitFor(() => expect(count(net, "/status")).toBe(1), { timeout: 2000 });
    await signer.exec([fin], { memo });
    await signer.exec([fin], { memo });
    expect(count(net, "/status")).toBe(1);
    expect(count(net, "/tx/broadcast")).toBe(2);

    const failing = gateway();
    failing.net.script(`${GW}/status`, json(503, { error: "unavailable" }));
    const retried = make(failing.api);
    await expect(retried.exec([fin], { memo })).rejects.toThrow();
    failing.net.script(`${GW}/status`, json(200, { chain_id: "zelk-testnet-v2" }));
    await expect(retried.exec([fin], { memo })).resolves.toMatchObject({ txhash: "AA", code: 0 });
    expect(count(failing.net, "/tx/broadcast")).toBe(1);
  });

  it("resolves the caller's signer first, then owner, then agent, else refuses", () => {
    const api = new ChainApi(GW, { fetchImpl: fakeFetch().fetch });
    const own: UploadSigner = { kind: "agent", exec: async () => ({ txhash: "", height: 0, code: 0 }) };
    expect(resolveUploadSigner(api, { signer: own, owner: { master: OWNER } })).toBe(own);
    expect(resolveUploadSigner(api, { owner: { master: OWNER }, agent: { agentAddress: AGENT, privateKey: AGENT_KEY } }).kind).toBe("owner");
    expect(resolveUploadSigner(api, { agent: { agentAddress: AGENT, privateKey: AGENT_KEY } }).kind).toBe("agent");
    expect(() => resolveUploadSigner(api, {})).toThrow(NO_UPLOAD_SIGNER);
  });
});
