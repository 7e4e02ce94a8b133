import { ApiError } from "./http/apiError";
import { ChainApi } from "./chainApi";
import { fakeFetch, json } from "../testing/fakeFetch";

const GW = "https://gw.example";
const GW2 = "https://gw2.example";
const ID = "ab".repeat(32);
const ADDR = "zelk1qyqszqgpqyqszqgp";

afterEach(() => {
  vi.useRealTimers();
});

function client(fallback = json(200, {})) {
  const f = fakeFetch(fallback);
  const api = new ChainApi(`${GW}/`, { fetchImpl: f.fetch });
  return { f, api };
}

type Route = [string, (api: ChainApi) => Promise<unknown>, string, string, unknown?];

const routes: Route[] = [
  ["getStatus", (a) => a.getStatus(), "GET", "/status"],
  ["getMiners", (a) => a.getMiners(), "GET", "/miners"],
  ["getBalance", (a) => a.getBalance(ADDR), "GET", `/accounts/${ADDR}`],
  ["faucet", (a) => a.faucet(ADDR), "POST", "/faucet", { address: ADDR }],
  ["listAccountTokens", (a) => a.listAccountTokens(ADDR), "GET", `/accounts/${ADDR}/tokens`],
  ["listAccountTxs default", (a) => a.listAccountTxs(ADDR), "GET", `/accounts/${ADDR}/txs?limit=20`],
  ["listAccountTxs 50", (a) => a.listAccountTxs(ADDR, 50), "GET", `/accounts/${ADDR}/txs?limit=50`],
  ["getTx", (a) => a.getTx("0xAB"), "GET", "/txs/0xAB"],
  ["uploadShardViaGateway", (a) => a.uploadShardViaGateway({ intentId: "i", dataBase64: "AA" }, ADDR), "POST", `/upload?miner=${ADDR}`, { intent_id: "i", data_base64: "AA" }],
  ["uploadShardChunkViaGateway", (a) => a.uploadShardChunkViaGateway({ shardIndex: 1 }, ADDR, 1024.7, false), "POST", `/upload?miner=${ADDR}&offset=1024`, { shard_index: 1 }],
  ["uploadShardChunkViaGateway final", (a) => a.uploadShardChunkViaGateway({}, ADDR, -5, true), "POST", `/upload?miner=${ADDR}&offset=0&final=1`, {}],
  [
    "signBatch",
    (a) => a.signBatch({ intentId: "i", minerId: "m", rows: [{ segmentIndex: 0, shardIndex: 2, shardHash: "h", shardSize: 9, auth: { signature: "s", nonce: 7, expiry: 99 } }] }),
    "POST",
    "/sign-batch",
    { intent_id: "i", miner_id: "m", rows: [{ segment_index: 0, shard_index: 2, shard_hash: "h", shard_size: 9, auth: { signature: "s", nonce: 7, expiry: 99 } }] },
  ],
  ["getIntent", (a) => a.getIntent(ID), "GET", `/intents/${ID}`],
  ["getIntentShards", (a) => a.getIntentShards(ID), "GET", `/intents/${ID}/shards`],
  ["getStuckDiagnosis", (a) => a.getStuckDiagnosis(ID), "GET", `/intents/${ID}/stuck-diagnosis`],
  ["getManifest", (a) => a.getManifest(ID), "GET", `/manifests/${ID}`],
  ["listKeyEnvelopes none", (a) => a.listKeyEnvelopes(), "GET", "/key-envelopes?"],
  [
    "listKeyEnvelopes all",
    (a) => a.listKeyEnvelopes({ includeRevoked: true, shareId: "s", recipientType: "t", recipient: "r", intentId: "i" }),
    "GET",
    "/key-envelopes?intent_id=i&recipient=r&recipient_type=t&share_id=s&include_revoked=true",
  ],
  ["listShares", (a) => a.listShares({ owner: "o", intentOwner: "io", shareId: "s" }), "GET", "/shares?owner=o&intent_owner=io&share_id=s"],
  ["listAgentKeys", (a) => a.listAgentKeys(ADDR), "GET", `/agent-keys?master=${ADDR}`],
  ["getStorageQuote", (a) => a.getStorageQuote({ fileSize: 10, dataShards: 4 }), "POST", "/storage/quote", { file_size: 10, data_shards: 4 }],
  ["getStorageParams", (a) => a.getStorageParams(), "GET", "/params"],
  ["getBlocks", (a) => a.getBlocks(42), "GET", "/blocks/42"],
  ["getBlocks text", (a) => a.getBlocks("0042"), "GET", "/blocks/0042"],
  ["getLatestBlock", (a) => a.getLatestBlock(), "GET", "/blocks/latest"],
  ["getProviders", (a) => a.getProviders("h", undefined, "i"), "GET", "/storage/providers?shard_hash=h&intent_id=i"],
  ["listValidators", (a) => a.listValidators(), "GET", "/validators"],
  ["getDelegations", (a) => a.getDelegations(ADDR), "GET", `/validators/delegations?delegator=${ADDR}`],
  ["undelegateStake", (a) => a.undelegateStake({ validatorAddress: "v", amountWei: "1" }), "POST", "/validators/undelegate", { validator_address: "v", amount_wei: "1" }],
  ["getCollection", (a) => a.getCollection("c1"), "GET", "/collections/c1"],
  ["getCollectionRecords none", (a) => a.getCollectionRecords("c1"), "GET", "/collections/c1/records"],
  ["getCollectionRecords reverse", (a) => a.getCollectionRecords("c1", { reverse: true }), "GET", "/collections/c1/records?reverse=true"],
  [
    "getCollectionRecords all",
    (a) => a.getCollectionRecords("c1", { reverse: true, limit: 5, before_unix: 9, after_unix: 3, parent_record: "p", key: "k", kind: "file" }),
    "GET",
    "/collections/c1/records?kind=file&key=k&parent=p&after=3&before=9&limit=5&reverse=true",
  ],
  ["listUserIntents", (a) => a.listUserIntents(ADDR), "GET", `/user-intents?user=${ADDR}`],
  ["listUploadSessions", (a) => a.listUploadSessions(ADDR), "GET", `/upload-sessions?user=${ADDR}`],
  ["listUserCollections", (a) => a.listUserCollections(ADDR), "GET", `/user-collections?user=${ADDR}`],
  ["createCollection", (a) => a.createCollection({ ownerAddress: "o", metadata: { x: 1 } }), "POST", "/collections", { owner_address: "o" }],
  ["appendRecord", (a) => a.appendRecord({ collectionId: "c", metadata: "m" }), "POST", "/records", { collection_id: "c" }],
  ["collectionFiles", (a) => a.collectionFiles("c1"), "GET", "/collection/c1/files"],
  ["getFeeMarket", (a) => a.getFeeMarket(), "GET", "/fee-market"],
  ["listWasmContracts", (a) => a.listWasmContracts(), "GET", "/wasm/contracts"],
  ["getWasmContract", (a) => a.getWasmContract(ADDR), "GET", `/wasm/contracts/${ADDR}`],
  ["getWasmContractKv", (a) => a.getWasmContractKv(ADDR), "GET", `/wasm/contracts/${ADDR}/kv`],
  ["getIntentText", (a) => a.getIntentText(ID), "GET", `/intents/${ID}/text`],
  ["downloadIntentBinary", (a) => a.downloadIntentBinary(ID), "GET", `/download/${ID}`],
];

describe("gateway routes", () => {
  it.each(routes)("%s sends %s %s", async (_name, call, method, path, body) => {
    const { f, api } = client();
    await call(api);
    expect(f.calls).toHaveLength(1);
    expect(f.calls[0]!.url).toBe(GW + path);
    expect(f.calls[0]!.method).toBe(method);
    if (body === undefined) expect(f.calls[0]!.body).toBeUndefined();
    else expect(JSON.parse(f.calls[0]!.body!)).toEqual(body);
  });

  const M = "https://miner.example:9000";
  it.each([
    ["uploadShard", (a: ChainApi) => a.uploadShard({ shardIndex: 3 }, `${M}/`), "POST", `${M}/upload`],
    ["uploadShardChunk", (a: ChainApi) => a.uploadShardChunk({}, M, 77.9, true), "POST", `${M}/upload?offset=77&final=1`],
    ["probeShardUpload", (a: ChainApi) => a.probeShardUpload("i d", "h&x", M), "GET", `${M}/upload/resume?intent=i%20d&hash=h%26x`],
    ["downloadShard", (a: ChainApi) => a.downloadShard(M, "abc", "i"), "GET", `${M}/shards/abc.bin?intent=i`],
    ["downloadBlock", (a: ChainApi) => a.downloadBlock(M, "bafy1"), "GET", `${M}/blocks/bafy1`],
  ])("%s sends %s %s to the miner", async (_name, call, method, url) => {
    const { f, api } = client();
    await call(api);
    expect(f.calls.map((c) => [c.method, c.url])).toEqual([[method, url]]);
  });

  it("encodes text that would otherwise change the path or the query", async () => {
    const { f, api } = client();
    await api.getBalance("a/b?c#d");
    await api.listAgentKeys("x&master=y");
    await api.getCollectionRecords("c", { key: "k=1&limit=9" });
    expect(f.calls.map((c) => c.url)).toEqual([`${GW}/accounts/a%2Fb%3Fc%23d`, `${GW}/agent-keys?master=x%26master%3Dy`, `${GW}/collections/c/records?key=k%3D1%26limit%3D9`]);
  });

  it.each([
    ["intent id with a path", (a: ChainApi) => a.getIntent(`${ID}/../../accounts/x`)],
    ["intent id of 63 digits", (a: ChainApi) => a.getIntentShards(ID.slice(1))],
    ["intent id with a query", (a: ChainApi) => a.getIntent(`${ID}?x=1`)],
    ["manifest id ..", (a: ChainApi) => a.getManifest("..")],
    ["height with a path", (a: ChainApi) => a.getBlocks("1/../../faucet")],
    ["negative height", (a: ChainApi) => a.getBlocks(-1)],
    ["fractional height", (a: ChainApi) => a.getBlocks(1.5)],
    ["height latest", (a: ChainApi) => a.getBlocks("latest")],
    ["address ..", (a: ChainApi) => a.getBalance("..")],
    ["empty address", (a: ChainApi) => a.listAccountTokens("")],
    ["collection .", (a: ChainApi) => a.collectionFiles(".")],
  ])("refuses a %s without sending anything", async (_name, call) => {
    const { f, api } = client();
    await expect(call(api)).rejects.toMatchObject({ code: "invalid_path_segment" });
    expect(f.calls).toHaveLength(0);
  });
});

describe("answers the client reads", () => {
  it("takes the chain id, trimmed, and fails without one", async () => {
    const { f, api } = client();
    f.script(`${GW}/status`, json(200, { chainId: " zelk-testnet-v2 " }));
    await expect(api.getChainId()).resolves.toBe("zelk-testnet-v2");
    f.script(`${GW}/status`, json(200, { chain_id: "  " }));
    await expect(api.getChainId()).rejects.toMatchObject({
      kind: "invalid-body",
      code: "missing_chain_id",
      url: `${GW}/status`,
      message: "the gateway's status has no chain_id; cannot sign",
      fault: { id: "missing_chain_id" },
    });
  });

  it.each([
    [1500.7, 1500n],
    ["1500.7", 1500n],
    ["123456789012345678901234", 123456789012345678901234n],
    ["abc", 0n],
    ["-5", 0n],
    [undefined, 0n],
  ])("reads a service fee written %j as %s", async (fee, want) => {
    const { f, api } = client();
    f.script(`${GW}/status`, json(200, { params: { service_fees: fee === undefined ? {} : { upload: fee } } }));
    await expect(api.getServiceFeeWei("upload")).resolves.toBe(want);
  });

  it("reports a service fee that cannot be read", async () => {
    const { f, api } = client();
    f.script(`${GW}/status`, json(400, { error: "no" }));
    await expect(api.getServiceFeeWei("upload")).rejects.toThrow("service fee for upload could not be read");
  });

  it("keeps active miners at public endpoints only", async () => {
    const { f, api } = client();
    f.script(
      `${GW}/miners`,
      json(200, {
        miners: [
          { endpoint: " https://m1.example/ ", miner_address: "a1" },
          { endpoint: "https://m2.example", miner_address: "a2", status: "jailed" },
          { endpoint: "http://localhost:9000", miner_address: "a3", status: "active" },
          { endpoint: "http://192.168.0.9:9000", miner_address: "a4" },
          { endpoint: "https://m5.example", miner_address: "a5", status: "active" },
        ],
      }),
    );
    await expect(api.getActiveMiners()).resolves.toEqual([
      { endpoint: "https://m1.example", address: "a1" },
      { endpoint: "https://m5.example", address: "a5" },
    ]);
  });

  it("gives the empty account for an unknown address, while getBalance reports the 404", async () => {
    const { api } = client(json(404, { error: "account not found" }));
    await expect(api.getAccount(ADDR)).resolves.toMatchObject({ address: ADDR, balance: "0", denom: "wei", nonce: 0, is_contract: false });
    await expect(api.getBalance(ADDR)).rejects.toMatchObject({ status: 404, message: "account not found" });
  });

  it("reshapes an intent's shards and falls back to the asked id", async () => {
    const { f, api } = client();
    f.script(`${GW}/intents/${ID}/shards`, json(200, { shards: [{ segment_id: 1, shard_index: 2, committed: true, miner_address: "m", endpoint: "e", shard_hash: "h", shard_size: 10 }] }));
    await expect(api.getIntentShards(ID)).resolves.toEqual({
      intentId: ID,
      shards: [{ segmentId: 1, shardIndex: 2, committed: true, minerAddress: "m", endpoint: "e", shardHash: "h", shardSize: 10 }],
    });
  });

  it("refuses a sign-batch nonce that JSON cannot carry exactly, before sending", async () => {
    const { f, api } = client();
    const row = { segmentIndex: 0, shardIndex: 0, shardHash: "h", shardSize: 1, auth: { signature: "s", nonce: 2 ** 53, expiry: 1 } };
    await expect(api.signBatch({ intentId: "i", minerId: "m", rows: [row] })).rejects.toMatchObject({ code: "invalid_upload_auth" });
    expect(f.calls).toHaveLength(0);
  });

  it.each([
    [" Yes ", true],
    ["1", true],
    ["TRUE", true],
    ["0", false],
    [undefined, false],
  ])("reads the encrypted flag %j of an intent's text as %s", async (flag, want) => {
    const { f, api } = client();
    f.script(`${GW}/intents/${ID}/text`, { status: 200, body: "abc", headers: flag === undefined ? {} : { "X-Ostrel-Encrypted": flag } });
    const got = await api.getIntentText(ID);
    expect(got.encrypted).toBe(want);
    expect(Array.from(got.body)).toEqual([97, 98, 99]);
  });

  it("refuses a binary answer declared above 64 MiB", async () => {
    const { f, api } = client();
    f.script(`${GW}/download/${ID}`, { status: 200, body: "x", headers: { "content-length": "67108865" } });
    await expect(api.downloadIntentBinary(ID)).rejects.toMatchObject({ code: "response_too_large" });
  });

  it("reads downloads from a gateway that serves them", async () => {
    const { f, api } = client();
    api.setEndpoints([
      { url: GW, sources: ["builtin"], latencyMs: 5, downloadTarget: false },
      { url: GW2, sources: ["chain"], latencyMs: 50, downloadTarget: true },
    ]);
    await api.downloadIntentBinary(ID);
    expect(f.calls[0]!.url).toBe(`${GW2}/download/${ID}`);
    expect(api.getBaseUrl()).toBe(GW);
  });
});

describe("gateway failover", () => {
  it("moves a GET that timed out twice to the next gateway, which allows its own repeat, and stays there", async () => {
    vi.useFakeTimers();
    const f = fakeFetch(json(200, {}));
    const api = new ChainApi(GW, { fetchImpl: f.fetch, timeoutMs: 1000 });
    api.setEndpoints([
      { url: GW, sources: ["builtin"] },
      { url: GW2, sources: ["chain"] },
    ]);
    f.script(`${GW}/miners`, { hang: true });
    f.script(`${GW2}/miners`, { status: 503, body: "" }, json(200, { miners: [{ endpoint: "https://m.example" }] }));
    const done = api.getMiners();
    await vi.advanceTimersByTimeAsync(10_000);
    const got = await done.catch((e: unknown) => e);
    expect(f.calls.map((c) => c.url)).toEqual([`${GW}/miners`, `${GW}/miners`, `${GW2}/miners`, `${GW2}/miners`]);
    expect(got).toHaveLength(1);
    expect(api.getBaseUrl()).toBe(GW2);
    await api.getStatus();
    expect(f.calls.at(-1)!.url).toBe(`${GW2}/status`);
  });

  it("sends a POST answered 503 once to the next gateway, not again to the first", async () => {
    const f = fakeFetch();
    const api = new ChainApi(GW, {
      fetchImpl: f.fetch,
      endpoints: [
        { url: GW, sources: ["builtin"] },
        { url: GW2, sources: ["builtin"] },
      ],
    });
    f.script(`${GW}/faucet`, { status: 503, body: "" });
    f.script(`${GW2}/faucet`, json(200, { ok: true }));
    await expect(api.faucet(ADDR)).resolves.toEqual({ ok: true });
    expect(f.calls.map((c) => c.url)).toEqual([`${GW}/faucet`, `${GW2}/faucet`]);
  });

  it("gives the caller the 503 when there is no other gateway", async () => {
    const { f, api } = client({ status: 503, body: "" });
    const err = await api.faucet(ADDR).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).status).toBe(503);
    expect(f.calls).toHaveLength(1);
  });

  it("does not switch gateways on a 4xx answer", async () => {
    const f = fakeFetch();
    const api = new ChainApi(GW, {
      fetchImpl: f.fetch,
      endpoints: [
        { url: GW, sources: ["builtin"] },
        { url: GW2, sources: ["builtin"] },
      ],
    });
    f.script(`${GW}/status`, json(429, { error: "slow" }), json(429, { error: "slow" }));
    vi.useFakeTimers();
    const done = api.getStatus().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await done).toMatchObject({ status: 429 });
    expect(f.calls.every((c) => c.url.startsWith(GW + "/"))).toBe(true);
    expect(api.getBaseUrl()).toBe(GW);
  });

  it("gives the second gateway's failure as final", async () => {
    const f = fakeFetch({ status: 502, body: "" });
    const api = new ChainApi(GW, {
      fetchImpl: f.fetch,
      endpoints: [
        { url: GW, sources: ["builtin"] },
        { url: GW2, sources: ["builtin"] },
        { url: "https://gw3.example", sources: ["builtin"] },
      ],
    });
    await expect(api.faucet(ADDR)).rejects.toMatchObject({ status: 502 });
    expect(f.calls.map((c) => c.url)).toEqual([`${GW}/faucet`, `${GW2}/faucet`]);
  });
});
