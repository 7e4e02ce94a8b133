// @vitest-environment node
// EVM transfers, the reward claim and the name service: transaction bytes against ethers, and
// the JSON-RPC exchanges against a scripted endpoint.
import { bytesToHexString } from "../../encoding/hex";
import { runOracle } from "../../../test/oracles";
import { keyTxSigner } from "../../../test/txSigner";
import type { FetchLike } from "../http/exchange";
import { privateKeyAddress, signDigestWithKey } from "../tx/keys";
import {
  CLAIM_MINING_REWARDS_SELECTOR,
  ONS_CONTRACT_TESTNET,
  STORAGE_PRECOMPILE_ADDRESS,
  checksumAddress,
  displayOnsName,
  evmRpcUrl,
  findRecipientCandidate,
  formatUnits,
  gatewayEvmRpcUrl,
  legacyTxHash,
  normalizeOnsName,
  parseUnits,
  readErc20Balance,
  resolveEvmChainId,
  resolveOnsName,
  resolveRecipient,
  sendErc20TransferWithSigner,
  sendMiningClaimWithSigner,
  serializeLegacyTx,
} from "./evm";

const KEY = "0x" + "3c".repeat(32);
const TOKEN = "0x" + "77".repeat(20);
const hex0x = (b: Uint8Array) => "0x" + bytesToHexString(b);

// A JSON-RPC endpoint answering each method from a table (a function of the params), recording
// every call.
function rpc(answers: Record<string, (params: unknown[]) => unknown>) {
  const calls: { method: string; params: unknown[] }[] = [];
  const fetchImpl: FetchLike = async (_url, init) => {
    const { id, method, params } = JSON.parse(String(init.body)) as { id: number; method: string; params: unknown[] };
    calls.push({ method, params });
    const answer = answers[method];
    if (!answer) return new Response(JSON.stringify({ jsonrpc: "2.0", id, error: { code: -32601, message: `no ${method}` } }));
    return new Response(JSON.stringify({ jsonrpc: "2.0", id, result: answer(params) }));
  };
  return { fetchImpl, calls };
}

describe("legacy transactions against ethers", () => {
  it("hashes and serialises as ethers does", () => {
    const cases = [
      { chain_id: "62026", nonce: "0", gas_price: "47619047620", gas_limit: "120000", to: TOKEN, data: "0xa9059cbb" + "00".repeat(12) + "11".repeat(20) + "00".repeat(31) + "05" },
      { chain_id: "1", nonce: "255", gas_price: "1", gas_limit: "300000", to: STORAGE_PRECOMPILE_ADDRESS, data: CLAIM_MINING_REWARDS_SELECTOR },
      { chain_id: "9007199254740991", nonce: "1099511627776", gas_price: "123456789012345678901", gas_limit: "21000", to: TOKEN, data: "0x" + "ab".repeat(100) },
    ].map((c) => ({ ...c, private_key: KEY }));
    const theirs = runOracle("eth", "legacy_tx.mjs", ["ethers"], cases) as { unsigned_hash: string; serialized: string; from: string }[];
    cases.forEach((c, i) => {
      const tx = {
        chainId: Number(c.chain_id),
        nonce: BigInt(c.nonce),
        gasPrice: BigInt(c.gas_price),
        gasLimit: Number(c.gas_limit),
        to: c.to,
        value: 0n,
        data: Uint8Array.from(Buffer.from(c.data.slice(2), "hex")),
      };
      const hash = legacyTxHash(tx);
      expect(hex0x(hash)).toBe(theirs[i]!.unsigned_hash);
      expect(hex0x(serializeLegacyTx(tx, signDigestWithKey(hash, KEY)))).toBe(theirs[i]!.serialized);
      expect(theirs[i]!.from).toBe(privateKeyAddress(KEY));
    });
  });
});

describe("sending", () => {
  function chain(receipts: unknown[]) {
    let sent = "";
    const net = rpc({
      eth_chainId: () => "0xf24a",
      eth_getTransactionCount: () => "0x7",
      eth_gasPrice: () => "0x3b9aca00",
      eth_sendRawTransaction: ([raw]) => {
        sent = String(raw);
        return "0x" + "ee".repeat(32);
      },
      eth_getTransactionReceipt: () => (receipts.length > 1 ? receipts.shift() : receipts[0]),
    });
    return { ...net, sent: () => sent };
  }

  it("sends a token transfer at 120,000 gas and reports it confirmed", async () => {
    const net = chain([{ status: "0x1" }]);
    const signer = keyTxSigner(KEY);
    const result = await sendErc20TransferWithSigner({ rpcUrl: "http://x/evm/", signer, contract: TOKEN, to: "0x" + "11".repeat(20), amount: "1.5", decimals: 6, fetchImpl: net.fetchImpl });
    expect(result).toEqual({ hash: "0x" + "ee".repeat(32), confirmed: true, status: "confirmed" });
    expect(net.calls.find((c) => c.method === "eth_getTransactionCount")!.params).toEqual([checksumAddress(signer.addressHex), "pending"]);
    const tx = {
      chainId: 0xf24a,
      nonce: 7n,
      gasPrice: 1_000_000_000n,
      gasLimit: 120_000,
      to: TOKEN,
      value: 0n,
      data: Uint8Array.from(Buffer.from("a9059cbb" + "00".repeat(12) + "11".repeat(20) + (1_500_000).toString(16).padStart(64, "0"), "hex")),
    };
    expect(net.sent()).toBe(hex0x(serializeLegacyTx(tx, signDigestWithKey(legacyTxHash(tx), KEY))));
  });

  it("reports a claim reverted at once without polling", async () => {
    const net = chain([{ status: "0x0" }]);
    await expect(sendMiningClaimWithSigner({ rpcUrl: "http://x/evm/", signer: keyTxSigner(KEY), fetchImpl: net.fetchImpl })).resolves.toMatchObject({ confirmed: false, status: "reverted" });
    expect(net.calls.filter((c) => c.method === "eth_getTransactionReceipt")).toHaveLength(1);
  });

  it("reports pending after twenty more lookups without a receipt", async () => {
    const net = chain([null]);
    await expect(sendMiningClaimWithSigner({ rpcUrl: "http://x/evm/", signer: keyTxSigner(KEY), fetchImpl: net.fetchImpl, pollIntervalMs: 1 })).resolves.toMatchObject({
      confirmed: false,
      status: "pending",
    });
    expect(net.calls.filter((c) => c.method === "eth_getTransactionReceipt")).toHaveLength(21);
  });

  it("refuses an endpoint without a gas price and a signer with a short signature", async () => {
    const net = rpc({ eth_chainId: () => "0x1", eth_getTransactionCount: () => "0x0", eth_gasPrice: () => null });
    await expect(sendMiningClaimWithSigner({ rpcUrl: "http://x/evm/", signer: keyTxSigner(KEY), fetchImpl: net.fetchImpl })).rejects.toThrow("RPC returned no gas price");
    const short = { ...keyTxSigner(KEY), signDigest: async () => new Uint8Array(64) };
    await expect(sendMiningClaimWithSigner({ rpcUrl: "http://x/evm/", signer: short, fetchImpl: chain([null]).fetchImpl })).rejects.toThrow("signer returned 64 bytes, want 65");
  });

  it.each([["0x0"], ["0x20000000000000"], ["12"]])("refuses the chain id %s", async (id) => {
    await expect(resolveEvmChainId("http://x/evm/", rpc({ eth_chainId: () => id }).fetchImpl)).rejects.toThrow("RPC returned an unusable chain id");
  });
});

describe("balances and units", () => {
  it.each([
    [1_500_000n, 6, "1.5"],
    [0n, 6, "0.0"],
    [5n, 0, "5"],
    [1n, 18, "0.000000000000000001"],
  ])("%s at %s decimals reads %s", async (value, decimals, text) => {
    const net = rpc({ eth_call: () => "0x" + value.toString(16).padStart(64, "0") });
    await expect(readErc20Balance("http://x/evm/", TOKEN, "0x" + "11".repeat(20), decimals, net.fetchImpl)).resolves.toBe(text);
    expect(formatUnits(value, decimals)).toBe(text);
  });

  it("parses whole units and refuses too many decimals", () => {
    expect(parseUnits("1.5", 6)).toBe(1_500_000n);
    expect(parseUnits(".25", 2)).toBe(25n);
    expect(() => parseUnits("1.0000001", 6)).toThrow("token amount has more than 6 decimals");
    expect(() => parseUnits("abc", 6)).toThrow("invalid token amount");
  });

  it("takes the origin of a gateway URL", () => {
    expect(gatewayEvmRpcUrl("https://gw.example.org:8443/rpc/v1?x=1")).toBe("https://gw.example.org:8443/evm/");
    expect(evmRpcUrl("http://127.0.0.1:26657/")).toBe("http://127.0.0.1:26657/evm/");
    expect(() => gatewayEvmRpcUrl(" ")).toThrow("gateway base url is required to resolve the EVM chain id");
  });
});

describe("name service", () => {
  const ADDR = "0x" + "12".repeat(20);
  const answerOf = (address: string) => "0x" + "00".repeat(12) + address.slice(2);

  it.each([
    ["Alice.ZELK", "alice"],
    ["alice.ost", "alice"],
    ["  alice  ", "alice"],
    ["-alice", undefined],
    ["a".repeat(64), undefined],
    ["a_b", undefined],
    ["存储", "存储"],
    ["", undefined],
  ])("normalises %j to %j", (text, label) => {
    expect(normalizeOnsName(text)).toBe(label);
  });

  it("finds an address before a name wherever they stand", () => {
    expect(findRecipientCandidate(`pay bob.zelk at ${ADDR.toUpperCase().replace("0X", "0x")} now`)).toEqual({ text: ADDR.toUpperCase().replace("0X", "0x"), isName: false });
    expect(findRecipientCandidate("pay bob.zelk")).toEqual({ text: "bob.zelk", isName: true });
    expect(findRecipientCandidate("0x" + "1".repeat(41))).toBeUndefined();
    expect(displayOnsName("bob")).toBe("bob.zelk");
    expect(displayOnsName("")).toBe("");
  });

  it("resolves on the test network through its contract", async () => {
    const net = rpc({ eth_call: () => answerOf(ADDR.toUpperCase().replace("0X", "0x")) });
    await expect(resolveOnsName("http://x/evm/", "Bob.zelk", "testnet", net.fetchImpl)).resolves.toBe(ADDR);
    const [call] = net.calls;
    expect((call!.params[0] as { to: string }).to).toBe(ONS_CONTRACT_TESTNET);
    expect((call!.params[0] as { data: string }).data).toMatch(/0{62}20/);
    await expect(resolveRecipient("http://x/evm/", ` ${ADDR} `, "testnet", net.fetchImpl)).resolves.toBe(ADDR);
  });

  it("resolves nothing on a network without a contract, without asking", async () => {
    const net = rpc({ eth_call: () => answerOf(ADDR) });
    await expect(resolveOnsName("http://x/evm/", "bob.zelk", "mainnet", net.fetchImpl)).resolves.toBeUndefined();
    await expect(resolveOnsName("http://x/evm/", "bob.zelk", "toString", net.fetchImpl)).resolves.toBeUndefined();
    expect(net.calls).toHaveLength(0);
  });

  it.each([
    ["the zero address", () => answerOf("0x" + "00".repeat(20))],
    ["an empty answer", () => "0x"],
    ["a word with high bytes", () => "0x" + "ff".repeat(32)],
  ])("resolves %s to nothing", async (_name, answer) => {
    await expect(resolveOnsName("http://x/evm/", "bob", "testnet", rpc({ eth_call: answer }).fetchImpl)).resolves.toBeUndefined();
  });

  it("gives up after 12 s", async () => {
    vi.useFakeTimers();
    try {
      const hanging: FetchLike = () => new Promise(() => {});
      const pending = resolveOnsName("http://x/evm/", "bob", "testnet", hanging);
      await vi.advanceTimersByTimeAsync(12_000);
      await expect(pending).resolves.toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });
});
