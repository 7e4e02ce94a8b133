// Local transactions through the gateway client: the account context, the broadcast, the one
// escalation after an out-of-gas refusal, and signing through the desktop bridge.
import { base64ToBytes } from "../../encoding/base64";
import { bytesToHexString, hexStringToBytes } from "../../encoding/hex";
import { useFakeBridge } from "../../testing/fakeBridge";
import { desktopTxSigner } from "../../state/signers";
import { ChainApi } from "../chainApi";
import { type FakeFetch, fakeFetch, json } from "../../testing/fakeFetch";
import { addressToBech32 } from "./addresses";
import { signDoc } from "./envelope";
import { keccak256, ownerPublicKeyHex, privateKeyAddress, recoverPublicKey, signDigestWithKey } from "./keys";
import { msgSend } from "./messages";
import { firstBytes, parseWireFields, varintField } from "./protobuf";
import { FALLBACK_MIN_GAS_PRICE_WEI, resolveGasPriceWei } from "./gasPrice";
import { ACCOUNT_NOT_ON_CHAIN, accountContext, escalatedGasLimit, rawUint64Field, submitStdTx } from "./submit";

const GW = "http://gw.test";
const KEY = "0x" + "5a".repeat(32);
const ADDRESS = privateKeyAddress(KEY);

function gateway(account = '{"account_number":"12","nonce":"3"}'): { api: ChainApi; net: FakeFetch } {
  const net = fakeFetch();
  net.script(`${GW}/status`, json(200, { chain_id: "zelk-testnet-v2" }));
  net.script(`${GW}/fee-market`, json(200, { suggested_gas_price_wei: "50000000000.5" }));
  net.script(`${GW}/accounts/${ADDRESS}`, { status: 200, body: account });
  return { api: new ChainApi(GW, { fetchImpl: net.fetch }), net };
}

// The gas limit, sequence and fee amount of each broadcast sent.
function sent(net: FakeFetch): { gas: bigint; sequence: bigint; fee: string }[] {
  return net.calls
    .filter((c) => c.url === `${GW}/tx/broadcast`)
    .map((c) => {
      const raw = parseWireFields(base64ToBytes((JSON.parse(c.body!) as { tx_bytes: string }).tx_bytes));
      const auth = parseWireFields(firstBytes(raw, 2)!);
      const fee = parseWireFields(firstBytes(auth, 2)!);
      const coin = parseWireFields(firstBytes(fee, 1)!);
      return { gas: varintField(fee, 2), sequence: varintField(parseWireFields(firstBytes(auth, 1)!), 3), fee: new TextDecoder().decode(firstBytes(coin, 2)) };
    });
}

describe("gas price and account context", () => {
  it.each([
    [{ suggested_gas_price_wei: "50000000000.5" }, 50_000_000_001n],
    [{ suggested_gas_price_wei: "7.000" }, 7n],
    [{ suggested_gas_price_wei: "0", min_gas_price_wei: "9" }, 9n],
    [{ suggested_gas_price_wei: "abc", min_gas_price_wei: 12 }, 12n],
    [{}, FALLBACK_MIN_GAS_PRICE_WEI],
  ])("reads %j as %s", async (market, price) => {
    await expect(resolveGasPriceWei({ getFeeMarket: async () => market })).resolves.toBe(price);
  });

  it("falls back when the fee market cannot be read", async () => {
    await expect(resolveGasPriceWei({ getFeeMarket: async () => Promise.reject(new Error("down")) })).resolves.toBe(FALLBACK_MIN_GAS_PRICE_WEI);
  });

  it("keeps every digit of numbers above 2^53", async () => {
    const { api } = gateway('{"account_number": "18446744073709551615", "nonce" : 9007199254740993}');
    await expect(accountContext(api, ADDRESS)).resolves.toEqual({ chainId: "zelk-testnet-v2", accountNumber: 18446744073709551615n, sequence: 9007199254740993n, gasPriceWei: 50_000_000_001n });
    expect(rawUint64Field('{"x":1}', "nonce")).toBe(0n);
  });

  it("names an account the chain does not know", async () => {
    const { api, net } = gateway();
    net.script(`${GW}/accounts/${ADDRESS}`, { status: 404, body: "{}" });
    await expect(accountContext(api, ADDRESS)).rejects.toThrow(ACCOUNT_NOT_ON_CHAIN);
    net.script(`${GW}/accounts/${ADDRESS}`, { status: 503, body: "{}" });
    await expect(accountContext(api, ADDRESS)).rejects.toThrow("account lookup failed: 503");
  });
});

describe("gas escalation", () => {
  it.each([
    [300_000, "tx/broadcast failed: out of gas gasUsed: 400000", 800_000],
    [300_000, "tx/broadcast failed: code 11 GASUSED:2000000", 4_000_000],
    [3_000_000, "out of gas", 5_000_000],
    [5_000_000, "out of gas", undefined],
    [300_000, "insufficient fee", undefined],
    [0, "out of gas", undefined],
    [1.5, "out of gas", undefined],
  ])("a limit of %s after %j gives %s", (limit, text, next) => {
    expect(escalatedGasLimit(limit, new Error(text))).toBe(next);
  });

  it("sends once more at the higher limit with a fresh sequence, and only once", async () => {
    const { api, net } = gateway();
    net.script(`${GW}/accounts/${ADDRESS}`, { status: 200, body: '{"account_number":"12","nonce":"3"}' }, { status: 200, body: '{"account_number":"12","nonce":"4"}' });
    net.script(`${GW}/tx/broadcast`, { status: 500, body: "out of gas in location: WriteFlat; gasWanted: 300000, gasUsed: 400000" }, { status: 500, body: "out of gas; gasUsed: 900000" });
    const ctx = await accountContext(api, ADDRESS);
    await expect(submitStdTx(api, [msgSend("a", "b", "1")], KEY, ctx)).rejects.toThrow("tx/broadcast failed: out of gas; gasUsed: 900000");
    expect(sent(net)).toEqual([
      { gas: 300_000n, sequence: 3n, fee: String(300_000n * 50_000_000_001n) },
      { gas: 800_000n, sequence: 4n, fee: String(800_000n * 50_000_000_001n) },
    ]);
  });

  it("returns an accepted broadcast with a refusal code without repeating it", async () => {
    const { api, net } = gateway();
    net.script(`${GW}/tx/broadcast`, json(200, { txhash: "AB", code: 11, raw_log: "out of gas" }));
    const ctx = await accountContext(api, ADDRESS);
    await expect(submitStdTx(api, [msgSend("a", "b", "1")], KEY, ctx)).resolves.toMatchObject({ code: 11 });
    expect(sent(net)).toHaveLength(1);
  });

  it("does not retry at the largest limit", async () => {
    const { api, net } = gateway();
    net.script(`${GW}/tx/broadcast`, { status: 500, body: "out of gas" });
    await expect(submitStdTx(api, [msgSend("a", "b", "1")], KEY, await accountContext(api, ADDRESS), 5_000_000)).rejects.toThrow("out of gas");
    expect(sent(net)).toHaveLength(1);
  });

  it("takes a locked wallet's empty key as locked", async () => {
    const { api } = gateway();
    await expect(submitStdTx(api, [], "", await accountContext(api, ADDRESS))).rejects.toThrow("keyring_locked");
  });
});

describe("a local transaction signed through the desktop bridge", () => {
  it("broadcasts a signature that recovers to the wallet's key over the sign document", async () => {
    const digests: string[] = [];
    const shell = useFakeBridge({
      signer_sign_digest: ({ address, digest_hex }) => {
        expect(address).toBe(ADDRESS);
        digests.push(digest_hex);
        const sig = signDigestWithKey(hexStringToBytes(digest_hex), KEY);
        sig[64] = sig[64]! + 27;
        return bytesToHexString(sig);
      },
    });
    const signer = desktopTxSigner(ADDRESS, ownerPublicKeyHex(KEY));
    const { api, net } = gateway();
    net.script(`${GW}/tx/broadcast`, json(200, { txhash: "CD", code: 0 }));
    const ctx = await accountContext(api, ADDRESS);
    const from = addressToBech32(ADDRESS);
    await expect(submitStdTx(api, [msgSend(from, addressToBech32("0x" + "01".repeat(20)), "5")], signer, ctx, 300_000, "zelk-transfer")).resolves.toMatchObject({ code: 0 });
    expect(shell.calls.map((c) => c.command)).toContain("signer_sign_digest");
    const body = JSON.parse(net.calls.find((c) => c.url === `${GW}/tx/broadcast`)!.body!) as { tx_bytes: string; signature: string; public_key: string };
    const raw = parseWireFields(base64ToBytes(body.tx_bytes));
    const doc = signDoc(firstBytes(raw, 1)!, firstBytes(raw, 2)!, "zelk-testnet-v2", 12);
    expect(digests).toEqual([bytesToHexString(keccak256(doc))]);
    const signature = firstBytes(raw, 3)!;
    expect(signature[64]).toBeLessThan(2);
    expect(base64ToBytes(body.signature)).toEqual(signature);
    expect(bytesToHexString(recoverPublicKey(keccak256(doc), signature))).toBe(ownerPublicKeyHex(KEY));
    expect(bytesToHexString(base64ToBytes(body.public_key))).toBe(ownerPublicKeyHex(KEY));
  });
});
