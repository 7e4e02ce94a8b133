// @vitest-environment node
// Chain transactions built and signed in the web interface, sent to fakenet's gateway over
// loopback and judged by its chain node: a token transfer, an owner transaction the gateway
// builds, an agent transaction, a tampered build the client refuses, and the EVM path.
import { ChainApi } from "../../src/chain/chainApi";
import { gatewayEvmRpcUrl, resolveEvmChainId, sendMiningClaimWithSigner } from "../../src/chain/evm/evm";
import { addressToBech32 } from "../../src/chain/tx/addresses";
import { execAndBroadcast } from "../../src/chain/tx/agentTx";
import { MSG, msgFinalize } from "../../src/chain/tx/jsonMessages";
import { ownerPublicKeyHex, privateKeyAddress } from "../../src/chain/tx/keys";
import { msgSend } from "../../src/chain/tx/messages";
import { ownerExec } from "../../src/chain/tx/ownerTx";
import { fieldString } from "../../src/chain/tx/protobuf";
import { accountContext, submitStdTx } from "../../src/chain/tx/submit";
import { base64ToBytes } from "../../src/encoding/base64";
import { builtTx } from "../../src/testing/builtTx";
import { keyTxSigner } from "../txSigner";
import { compressedPublicKey } from "../../src/chain/tx/keys";
import { concat, fieldBytes } from "../../src/chain/tx/protobuf";
import { type Fakenet, fakenetBinary, startFakenet } from "../../src/testing/startFakenet";

// The wallet's key, as the native signer derives it for the first vector wallet.
const KEY = "0x" + "00".repeat(31) + "01";
const AGENT_KEY = "0x" + "a9".repeat(32);
const ADDRESS = privateKeyAddress(KEY);
const SENDER = addressToBech32(ADDRESS);
const AGENT = addressToBech32(privateKeyAddress(AGENT_KEY));
const RECIPIENT = addressToBech32("0x" + "5e".repeat(20));
const ID = "4b".repeat(32);
const FUNDS = "1000000000000000000000";

const fin = msgFinalize(ADDRESS, ID);
// What the fake's first /tx/build answers: the finalisation with a second signer appended.
const tampered = {
  ...builtTx({
    messages: [{ typeUrl: MSG.finalize, body: concat([fieldString(1, SENDER), fieldBytes(2, base64ToBytes(JSON.parse(fin.value).intent_id)), fieldString(1, AGENT)]) }],
    publicKey: compressedPublicKey(KEY),
    accountNumber: 5n,
    sequence: 0n,
    fee: { amount: "9523809524000000", gas: 200_000n },
  }),
  signer: SENDER,
  sign_mode: "SIGN_MODE_DIRECT",
  gas: 200_000,
  fee: "9523809524000000wei",
};

const state = {
  chain_id: "zelk-testnet-v2",
  gateway: { tx_build_script: [tampered] },
  chain: {
    accounts: [
      { address: SENDER, account_number: "5", sequence: "0" },
      { address: AGENT, account_number: "9", sequence: "4" },
    ],
    balances: [{ address: SENDER, denom: "wei", amount: FUNDS }],
    agent_keys: [{ address: AGENT, master: SENDER, public_key: ownerPublicKeyHex(AGENT_KEY), status: "active" }],
  },
  evm: { chain_id: 62026 },
};

const available = fakenetBinary() !== undefined;

describe.skipIf(!available)("transactions against fakenet", () => {
  let net: Fakenet;
  let api: ChainApi;
  beforeAll(async () => {
    net = await startFakenet(state);
    api = new ChainApi(net.gateway);
  });
  afterAll(async () => {
    await net?.stop();
  });

  it("a token transfer signed in the interface is accepted and moves the amount", async () => {
    const signer = keyTxSigner(KEY);
    const ctx = await accountContext(api, ADDRESS);
    expect(ctx).toMatchObject({ chainId: "zelk-testnet-v2", accountNumber: 5n, sequence: 0n });
    const answer = await submitStdTx(api, [msgSend(SENDER, RECIPIENT, "2500")], signer, ctx, 300_000, "zelk-transfer");
    expect(answer).toMatchObject({ code: 0 });
    expect(signer.digests).toHaveLength(1);
    await expect(api.getAccount(RECIPIENT)).resolves.toMatchObject({ balance: "2500", denom: "wei" });
    await expect(api.getAccount(SENDER)).resolves.toMatchObject({ balance: (BigInt(FUNDS) - 2500n).toString(), nonce: "1" });
    // The same context again: the node refuses the spent sequence.
    const again = await submitStdTx(api, [msgSend(SENDER, RECIPIENT, "1")], signer, ctx);
    expect(again).toMatchObject({ code: 32 });
    expect(String(again.log)).toContain("account sequence mismatch, expected 1, got 0");
  });

  it("refuses the node's refusal of a transfer above the balance", async () => {
    const ctx = await accountContext(api, ADDRESS);
    const answer = await submitStdTx(api, [msgSend(SENDER, RECIPIENT, FUNDS)], KEY, ctx);
    expect(answer).toMatchObject({ code: 5 });
    await expect(api.getAccount(RECIPIENT)).resolves.toMatchObject({ balance: "2500" });
  });

  it("refuses a build with an appended field and sends nothing, then signs the node's own build", async () => {
    const signer = keyTxSigner(KEY);
    await expect(ownerExec(api, { messages: [fin], signer, master: ADDRESS })).rejects.toThrow("unsigned transaction finalize deal carries a duplicate field 1");
    expect(signer.digests).toHaveLength(0);
    const hashes: string[] = [];
    const answer = await ownerExec(api, { messages: [fin], signer, master: SENDER, onSigned: (h) => hashes.push(h) });
    expect(answer).toMatchObject({ code: 0 });
    // The hash under which the chain knows the signed transaction, reported before the broadcast.
    expect(hashes).toHaveLength(1);
    expect(hashes[0]).toMatch(/^[0-9A-F]{64}$/);
    await expect(api.getAccount(SENDER)).resolves.toMatchObject({ nonce: "2" });
  });

  it("an agent transaction built by the gateway is checked, signed by the agent key and accepted", async () => {
    const answer = await execAndBroadcast(net.gateway, AGENT, AGENT_KEY, [fin], { expectedChainId: "zelk-testnet-v2" });
    expect(answer).toMatchObject({ code: 0 });
    await expect(api.getAccount(AGENT)).resolves.toMatchObject({ nonce: "5" });
  });

  it("reaches the EVM at /evm/ of the gateway's origin and claims rewards there", async () => {
    const rpcUrl = gatewayEvmRpcUrl(net.gateway + "/some/path");
    await expect(resolveEvmChainId(rpcUrl)).resolves.toBe(62026);
    const claim = await sendMiningClaimWithSigner({ rpcUrl, signer: keyTxSigner(KEY) });
    expect(claim).toMatchObject({ confirmed: true, status: "confirmed" });
    expect(claim.hash).toMatch(/^0x[0-9a-f]{64}$/);
  });
});
