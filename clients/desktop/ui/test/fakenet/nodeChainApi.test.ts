// @vitest-environment node
// The web chain client against fakenet's node mode and three real miners over loopback: the
// transactions the pages send (a faucet claim, a delegation, a collection and a record, a private
// text with its owner envelope, a passcode share, a token transfer sent as the wallet sends it)
// run in the node's blocks, and then every ChainApi method the pages use reads its answer
// without error and finds the state those transactions made there.
import { ChainApi } from "../../src/chain/chainApi";
import { gatewayEvmRpcUrl, readErc20Balance, sendErc20TransferWithSigner, type TransferResult } from "../../src/chain/evm/evm";
import { fetchStakingOverview, fetchWalletOverview } from "../../src/chain/overviews";
import { makeReaders, tokenBalanceOfKv, tokenFromKv } from "../../src/chain/readers";
import { accountBech32, toValoper } from "../../src/chain/tx/addresses";
import { ownerPublicKeyHex, privateKeyAddress } from "../../src/chain/tx/keys";
import { msgAppendRecord, msgCreateCollection, msgDelegate } from "../../src/chain/tx/messages";
import { accountContext, submitStdTx } from "../../src/chain/tx/submit";
import { gatewayShareChain } from "../../src/keychain/shareTx";
import { createShare, type ShareChain } from "../../src/keys/shares";
import { fetchMinerExitStatusResult } from "../../src/mining/exitStatus";
import { parseGatewayFeeQuote, parseStorageFeeParams, quoteStorageFee, storageQuotePayload } from "../../src/uploads/feeQuotes";
import { uploadText } from "../../src/uploads/textUpload";
import { decryptPrivateTextBytes } from "../../src/downloads/privateText";
import { bytesToBase64 } from "../../src/encoding/base64";
import { decryptSegment, segmentChainNext, segmentPlanHashHex } from "../../src/uploads/segmentCrypto";
import { keyTxSigner } from "../txSigner";
import { bytesOf, nodeUploadOptions } from "./nodeUploadOptions";
import { fakenetBinary } from "../../src/testing/startFakenet";
import { minerBinary, type NodeNet, startNodeNet } from "../../src/testing/startNodeNet";

// A wallet only the faucet funds, and an owner the genesis funds for its uploads.
const WALLET_KEY = "0x" + "5a".repeat(32);
const WALLET = privateKeyAddress(WALLET_KEY);
const OWNER_KEY = "0x" + "3d".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const MINER_KEYS = ["0x" + "81".repeat(32), "0x" + "82".repeat(32), "0x" + "83".repeat(32)];
// The node's first default validator (0xa1 × 20 as an operator address).
const VALIDATOR = toValoper("0x" + "a1".repeat(20));
const OST = 10n ** 18n;
const DELEGATED = 400n * OST;
const FAUCET_WEI = 1000n * OST;
// The node's default token, which every account its genesis funds holds a million of.
const TOKEN = "0x7e57000000000000000000000000000000000001";

const available = fakenetBinary() !== undefined && minerBinary() !== undefined;

type Json = Record<string, unknown>;
const obj = (v: unknown): Json => (v !== null && typeof v === "object" ? (v as Json) : {});
const list = (v: unknown): Json[] => (Array.isArray(v) ? v.map(obj) : []);

function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

describe.skipIf(!available)("the web chain client against the node mode", () => {
  let net: NodeNet;
  let api: ChainApi;
  // What the transactions before the table made.
  const made = { faucetHash: "", nextClaimAt: 0, collectionId: "", intentId: "", dataKeyBase64: "", shareId: "", height: 0, transfer: undefined as TransferResult | undefined };

  // Waits until a broadcast transaction is in a block and gives its result.
  async function included(hash: string): Promise<Json> {
    for (let i = 0; i < 200; i++) {
      const answer = await fetch(`${net.gateway}/txs/${hash}/result`);
      if (answer.status === 200) return obj(await answer.json());
      await sleep(50);
    }
    throw new Error(`transaction ${hash} was never included`);
  }

  async function send(key: string, messages: Parameters<typeof submitStdTx>[1], memo: string): Promise<string> {
    const address = privateKeyAddress(key);
    const answer = await submitStdTx(api, messages, key, await accountContext(api, address), 600_000, memo);
    expect(answer.code).toBe(0);
    const hash = String(answer.txhash);
    const result = await included(hash);
    expect(result, JSON.stringify(result)).toMatchObject({ code: 0 });
    return hash;
  }

  beforeAll(async () => {
    net = await startNodeNet({ accounts: { [OWNER]: "1000000000000000000000000" }, minerKeys: MINER_KEYS, blockInterval: "100ms" });
    api = new ChainApi(net.gateway);

    const claim = obj(await api.faucet(WALLET));
    made.faucetHash = String(claim.txhash);
    made.nextClaimAt = Number(claim.next_claim_at);
    made.height = Number((await included(made.faucetHash)).height);

    await send(WALLET_KEY, [msgDelegate(accountBech32(WALLET), VALIDATOR, DELEGATED.toString())], "ostrel-delegate");

    await send(OWNER_KEY, [msgCreateCollection(accountBech32(OWNER), "holiday", "pictures of the sea")], "zelk-collection");
    const collections = list(obj(await api.listUserCollections(OWNER)).collections);
    made.collectionId = String(collections[0]?.collection_id ?? "");

    const dataKey = bytesOf(32, 7);
    const text = await uploadText(api, {
      ...nodeUploadOptions(OWNER_KEY, { encryption: { dataKey, nonceBase: bytesOf(32, 8) }, ownerVaultKey: bytesOf(32, 9), ownerPrivateKey: OWNER_KEY }),
      fileName: "sea.txt",
      text: "the sea was calm",
    });
    made.intentId = text.intentId;
    made.dataKeyBase64 = bytesToBase64(dataKey);
    // The keeper wants a record's manifest root (32 bytes): the file's root.
    const fileRoot = String(obj(await api.getIntent(made.intentId)).file_root);
    await send(OWNER_KEY, [msgAppendRecord(accountBech32(OWNER), made.collectionId, made.intentId, "file", "sea.txt", undefined, fileRoot)], "zelk-append-record");

    // The share code lists the owner's shares right after its broadcast: here the envelope's
    // broadcast waits for its block first, as a gateway that answers on commit would.
    const base = gatewayShareChain(api, { owner: OWNER, privateKey: OWNER_KEY });
    const chain: ShareChain = {
      ...base,
      async putKeyEnvelope(...args) {
        const answer = obj(await base.putKeyEnvelope(...args));
        if (answer.code === 0) await included(String(answer.txhash));
        return answer;
      },
    };
    const share = await createShare(chain, { intentId: made.intentId, owner: OWNER, privateKey: OWNER_KEY, dataKey, shareBaseUrl: "https://share.example", includeSecretInUrl: false });
    made.shareId = share.shareId;

    // 12.5 of the default token from the owner to the wallet, as the wallet's send face sends
    // it: a legacy transaction through the gateway's EVM endpoint, then its receipt.
    made.transfer = await sendErc20TransferWithSigner({
      rpcUrl: gatewayEvmRpcUrl(net.gateway),
      signer: keyTxSigner(OWNER_KEY),
      contract: TOKEN,
      to: WALLET,
      amount: "12.5",
      decimals: 6,
      pollIntervalMs: 250,
    });
  }, 180_000);

  afterAll(async () => {
    await net?.stop();
  });

  const cases: { name: string; read: () => Promise<unknown>; holds: (answer: Json) => void }[] = [
    {
      name: "getAccount: the faucet's payment less the delegation and its fee",
      read: () => api.getAccount(WALLET),
      holds: (a) => {
        const balance = BigInt(String(a.balance));
        expect(balance < FAUCET_WEI - DELEGATED).toBe(true);
        expect(balance > FAUCET_WEI - DELEGATED - OST).toBe(true);
      },
    },
    {
      name: "listAccountTxs: the token received, the delegation, then the faucet's payment, newest first",
      read: async () => obj(await api.listAccountTxs(WALLET, 20)),
      holds: (a) => {
        const txs = list(a.transactions);
        expect(txs.map((t) => t.type)).toEqual(["evm_token_transfer", "delegate", "send"]);
        expect(txs[2]).toMatchObject({ tx_id: made.faucetHash, to: WALLET.toLowerCase(), status: true });
        expect(obj(txs[2]!.payload)).toMatchObject({ amount: FAUCET_WEI.toString(), token: "ZELK" });
        expect(obj(txs[1]!.payload)).toMatchObject({ validator: VALIDATOR, amount: DELEGATED.toString() });
        expect(txs[0]).toMatchObject({ token_from: OWNER.toLowerCase(), token_to: WALLET.toLowerCase(), token_amount: "12.5", token_symbol: "FUSD", status: true });
      },
    },
    {
      name: "getTx: the faucet's payment as one transfer to the wallet",
      read: () => api.getTx(made.faucetHash),
      holds: (a) => {
        expect(a).toMatchObject({ status: true, block_height: made.height });
        expect(list(a.transfers)).toEqual([expect.objectContaining({ to: WALLET.toLowerCase(), amount: FAUCET_WEI.toString(), symbol: "ZELK" })]);
      },
    },
    {
      name: "getBlocks: the faucet's block lists its transaction",
      read: () => api.getBlocks(made.height),
      holds: (a) => expect(list(a.txs).map((t) => t.hash)).toContain(made.faucetHash),
    },
    {
      name: "getLatestBlock: at or above the faucet's block",
      read: () => api.getLatestBlock(),
      holds: (a) => expect(Number(a.height)).toBeGreaterThanOrEqual(made.height),
    },
    {
      name: "getIntentText: the private text's ciphertext from the miners' shards, marked encrypted, opens with its data key",
      read: async () => {
        const answer = await api.getIntentText(made.intentId);
        const cipher = { decryptSegment, segmentPlanHashHex, segmentChainNext };
        const plain = await decryptPrivateTextBytes(api, made.intentId, { dataKeyBase64: made.dataKeyBase64, ciphertext: answer.body, cipher });
        return { encrypted: answer.encrypted, text: new TextDecoder().decode(plain) };
      },
      holds: (a) => expect(a).toMatchObject({ encrypted: true, text: "the sea was calm" }),
    },
    {
      name: "downloadIntentBinary: the whole stored ciphertext, of the manifest's size",
      read: async () => ({ bytes: (await api.downloadIntentBinary(made.intentId)).length, plan: obj(obj(await api.getManifest(made.intentId)).plan) }),
      holds: (a) => expect(a.bytes).toBe(Number(obj(a.plan).file_size)),
    },
    {
      name: "faucet: a second claim waits for the next window",
      read: () =>
        api.faucet(WALLET).then(
          () => ({ refused: false }),
          (err: unknown) => ({ refused: true, ...obj(obj(err).body) }),
        ),
      holds: (a) => expect(a).toMatchObject({ refused: true, error: "faucet quota reached", next_claim_at: made.nextClaimAt }),
    },
    {
      name: "listValidators: the delegation in the validator's stake",
      read: async () => obj(await api.listValidators()),
      holds: (a) => {
        const v = list(a.validators).find((x) => x.operator_address === VALIDATOR);
        expect(v).toMatchObject({ status: "active", consensus: true, delegated_stake: DELEGATED.toString() });
      },
    },
    {
      name: "getDelegations: the wallet's delegation",
      read: async () => obj(await api.getDelegations(WALLET)),
      holds: (a) => expect(list(a.delegations)).toEqual([expect.objectContaining({ validator: VALIDATOR, amount: DELEGATED.toString() })]),
    },
    {
      name: "staking overview: validators, the delegation, rewards accrued since and the unbonding days",
      read: async () => {
        const overview = await fetchStakingOverview({ api, chainUrl: net.gateway, address: WALLET, formatError: String, formatDelegationError: String });
        return overview as unknown as Json;
      },
      holds: (a) => {
        expect(a.error).toBe("");
        expect(a.unbondDays).toBe(21);
        expect(list(a.delegations)).toHaveLength(1);
        expect(BigInt(String(obj(a.rewards)[VALIDATOR]))).toBeGreaterThan(0n);
        expect(list(a.txs).length).toBe(3);
      },
    },
    {
      name: "undelegateStake: the gateway builds the wallet's undelegation",
      read: () => api.undelegateStake({ delegatorAddress: WALLET, validatorAddress: VALIDATOR, amount: "1", publicKey: ownerPublicKeyHex(WALLET_KEY) }),
      holds: (a) => expect(typeof a.tx_bytes === "string" && typeof a.sign_doc === "string").toBe(true),
    },
    {
      name: "listUserCollections: the owner's collection",
      read: () => api.listUserCollections(OWNER),
      holds: (a) => expect(list(a.collections)).toEqual([expect.objectContaining({ collection_id: made.collectionId, name: "holiday" })]),
    },
    {
      name: "getCollection: its name and description",
      read: () => api.getCollection(made.collectionId),
      holds: (a) => expect(a).toMatchObject({ collection_id: made.collectionId, name: "holiday", description: "pictures of the sea" }),
    },
    {
      name: "getCollectionRecords: the appended record of the text",
      read: () => api.getCollectionRecords(made.collectionId, { kind: "file", reverse: true }),
      holds: (a) => expect(list(a.records)).toEqual([expect.objectContaining({ intent_id: made.intentId, kind: "file", key: "sea.txt" })]),
    },
    {
      name: "collectionFiles: the text as a file of the collection",
      read: () => api.collectionFiles(made.collectionId),
      holds: (a) => expect(list(a.files)).toEqual([expect.objectContaining({ intent_id: made.intentId, encrypted: true })]),
    },
    {
      name: "createCollection: the gateway builds the owner's collection",
      read: () => api.createCollection({ owner: OWNER, publicKey: ownerPublicKeyHex(OWNER_KEY), name: "more", description: "", metadata: { ignored: true } }),
      holds: (a) => expect(typeof a.tx_bytes).toBe("string"),
    },
    {
      name: "appendRecord: the gateway builds the owner's record",
      read: () => api.appendRecord({ owner: OWNER, publicKey: ownerPublicKeyHex(OWNER_KEY), collectionId: made.collectionId, intentId: made.intentId, kind: "file", key: "again" }),
      holds: (a) => expect(typeof a.tx_bytes).toBe("string"),
    },
    {
      name: "listKeyEnvelopes: the text's owner envelope",
      read: () => api.listKeyEnvelopes({ intentId: made.intentId, recipientType: "owner" }),
      holds: (a) => expect(list(a.envelopes)).toEqual([expect.objectContaining({ intent_id: made.intentId, recipient_type: "owner" })]),
    },
    {
      name: "listShares: the passcode share of the text",
      read: () => api.listShares({ shareId: made.shareId }),
      holds: (a) => {
        expect(list(a.shares)).toEqual([expect.objectContaining({ share_id: made.shareId, intent_id: made.intentId })]);
        expect(list(a.envelopes)).toHaveLength(1);
      },
    },
    {
      name: "getStorageQuote: the keeper's fee rule over the chain's own parameters",
      read: async () => {
        const request = { fileSize: 3_000_000, segmentSize: 1_000_000, dataShards: 4, parityShards: 2, policy: { class: "standard", duration: 30 * 86_400, redundancy: "erasure" }, repairPools: [] };
        const params = parseStorageFeeParams(await api.getStorageParams());
        const local = quoteStorageFee(params!, request.fileSize, request.policy.duration);
        const gateway = parseGatewayFeeQuote(await api.getStorageQuote(storageQuotePayload(request)));
        return { local: String(local.depositWei) + "/" + String(local.serviceTotalWei), gateway: String(gateway.depositWei) + "/" + String(gateway.serviceTotalWei) };
      },
      holds: (a) => {
        expect(a.gateway).toBe(a.local);
        expect(String(a.local).startsWith("0/")).toBe(false);
      },
    },
    {
      name: "getProviders: the text's six shards on the three miners",
      read: () => api.getProviders(undefined, undefined, made.intentId),
      holds: (a) => {
        const providers = list(a.providers);
        expect(providers).toHaveLength(6);
        expect(new Set(providers.map((p) => String(p.miner_address).toLowerCase())).size).toBe(3);
      },
    },
    {
      name: "miner exit status: an active miner holding the text",
      read: async () => obj(await fetchMinerExitStatusResult({ get: (path, o) => api.request(path, o) }, net.miners[0]!.address)),
      holds: (a) => {
        expect(a.reason).toBe("ok");
        expect(obj(a.status).status).toBe("active");
      },
    },
  ];

  cases.push(
    {
      name: "sendErc20TransferWithSigner: the transfer confirmed in a block",
      read: async () => ({ ...made.transfer }),
      holds: (a) => expect(a).toMatchObject({ confirmed: true, status: "confirmed" }),
    },
    {
      name: "listWasmContracts: the default token",
      read: async () => ({ contracts: await api.listWasmContracts() }),
      holds: (a) => expect(list(a.contracts)).toEqual([expect.objectContaining({ address: TOKEN, contract_address: TOKEN, symbol: "FUSD", decimals: 6 })]),
    },
    {
      name: "getWasmContract: the token's description",
      read: () => api.getWasmContract(TOKEN),
      holds: (a) => expect(a).toMatchObject({ address: TOKEN, standard: "erc20", name: "Fakenet Dollar", symbol: "FUSD" }),
    },
    {
      name: "getWasmContractKv and fetchContractKv: the token and both balances, as the token readers read them",
      read: async () => {
        const kv = await api.getWasmContractKv(TOKEN);
        expect(await makeReaders().fetchContractKv(net.gateway, TOKEN)).toEqual(kv);
        return { token: tokenFromKv(kv), wallet: tokenBalanceOfKv(kv, WALLET.toUpperCase().replace("0X", "0x")), owner: tokenBalanceOfKv(kv, OWNER) };
      },
      holds: (a) => {
        expect(a.token).toEqual({ address: TOKEN, name: "Fakenet Dollar", symbol: "FUSD", decimals: 6 });
        expect(a.wallet).toBe("12.5");
        expect(a.owner).toBe("999987.5");
      },
    },
    {
      name: "listAccountTokens: the token with each account's balance",
      read: async () => ({ wallet: await api.listAccountTokens(WALLET), owner: await api.listAccountTokens(OWNER) }),
      holds: (a) => {
        expect(list(obj(a.wallet).tokens)).toEqual([expect.objectContaining({ address: TOKEN, symbol: "FUSD", decimals: 6, balance: "12.5" })]);
        expect(list(obj(a.owner).tokens)).toEqual([expect.objectContaining({ address: TOKEN, balance: "999987.5" })]);
      },
    },
    {
      name: "readErc20Balance: both balances over the EVM endpoint",
      read: async () => ({
        wallet: await readErc20Balance(gatewayEvmRpcUrl(net.gateway), TOKEN, WALLET, 6),
        owner: await readErc20Balance(gatewayEvmRpcUrl(net.gateway), TOKEN, OWNER, 6),
      }),
      holds: (a) => expect(a).toEqual({ wallet: "12.5", owner: "999987.5" }),
    },
    {
      name: "wallet overview: the chain's token list and a custom token's balance",
      read: async () => {
        const readers = makeReaders();
        const overview = await fetchWalletOverview({
          api,
          address: WALLET,
          chainUrl: net.gateway,
          customTokens: [{ address: TOKEN }],
          fetchCustomTokenKv: (token) => readers.fetchContractKv(net.gateway, token),
          formatError: String,
        });
        return overview as unknown as Json;
      },
      holds: (a) => {
        expect(a.failed).toEqual([]);
        expect(list(a.tokens)).toEqual([expect.objectContaining({ address: TOKEN, balance: "12.5" })]);
        expect(obj(a.customBalances)[TOKEN]).toBe("12.5");
      },
    },
  );

  it.each(cases)("$name", async ({ read, holds }) => {
    holds(obj(await read()));
  });
});
