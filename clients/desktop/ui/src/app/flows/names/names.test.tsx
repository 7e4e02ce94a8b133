// Names of private files: the data key (stored, recovered from the chain's envelopes with the
// wallet's vault key, or from the older owner envelope under the legacy key), the resolution of
// a list by four workers in order, and the user-intent lists showing the resolved names.
import { act } from "react";
import type { ChainApi } from "../../../chain/chainApi";
import { buildOwnerEnvelope, hashDataKey } from "../../../keys/envelopes";
import { hexToBytes, toBase64 } from "../../../keys/keyBytes";
import { createIntentNameResolver, type IntentNameResolver } from "../../../keys/nameResolver";
import { encryptIntentName } from "../../../keys/sealedNames";
import { envelopeChainForm } from "../../../../test/envelopeChainForm";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import type { AssetRecord } from "../../store/types";
import { useUserIntents } from "../userIntents/useUserIntents";
import { NO_WALLET_FOR_RECOVERY, recoverIntentDataKeyBase64, storedDataKey } from "./dataKeyRecovery";
import { NAME_WORKERS, resolveNames } from "./resolveNames";
import { fileRootOf } from "./useNameResolver";

const INTENT = "cd".repeat(32);
const OWNER = "0xaaaa000000000000000000000000000000000001";
const DATA_KEY = hexToBytes("5a".repeat(32));
const VAULT = hexToBytes("11".repeat(32));
const LEGACY = hexToBytes("22".repeat(32));

// A gateway holding one private intent and the owner envelope of its data key under `wrapping`.
async function envelopeGateway(wrapping: Uint8Array) {
  const envelope = envelopeChainForm(await buildOwnerEnvelope(INTENT, OWNER, DATA_KEY, wrapping));
  const asked: string[] = [];
  const api = {
    getIntent: async () => (asked.push("intent"), { intent: { intent_id: INTENT, encryption: { key_hash: await hashDataKey(DATA_KEY) } } }),
    listKeyEnvelopes: async () => (asked.push("envelopes"), { envelopes: [envelope] }),
    listAgentKeys: async () => (asked.push("agent-keys"), { keys: [] }),
  } as unknown as ChainApi;
  return { api, asked };
}

describe("the data key of an intent", () => {
  it.each([
    ["the same intent id in another case", [{ id: "a", intentId: INTENT.toUpperCase(), dataKeyBase64: "S0VZ" }], "S0VZ"],
    ["no stored key", [{ id: "a", intentId: INTENT }], ""],
    ["another intent", [{ id: "a", intentId: "ef".repeat(32), dataKeyBase64: "S0VZ" }], ""],
  ])("stored with %s", (_name, assets, key) => {
    expect(storedDataKey(assets as AssetRecord[], INTENT)).toBe(key);
  });

  it("is the stored one before any recovery", async () => {
    const gw = await envelopeGateway(VAULT);
    const key = await recoverIntentDataKeyBase64({ api: gw.api, wallet: null, chainUrl: "", chainId: "", assets: [{ id: "a", intentId: INTENT, dataKeyBase64: "S0VZ" }], services: {} }, INTENT);
    expect(key).toBe("S0VZ");
    expect(gw.asked).toEqual([]);
  });

  it("without a wallet cannot be recovered", async () => {
    const gw = await envelopeGateway(VAULT);
    await expect(recoverIntentDataKeyBase64({ api: gw.api, wallet: null, chainUrl: "", chainId: "zelk-testnet-1", assets: [], services: {} }, INTENT)).rejects.toThrow(NO_WALLET_FOR_RECOVERY);
  });

  it("opens the envelopes with the wallet's vault key for the gateway when the chain id is known", async () => {
    const gw = await envelopeGateway(VAULT);
    const asked: string[] = [];
    const services = {
      vaultKey: async (address: string, url: string) => (asked.push(`vault ${address} ${url}`), VAULT),
      legacyVaultKey: async () => (asked.push("legacy"), LEGACY),
      ecdhProvider: () => null,
    };
    const key = await recoverIntentDataKeyBase64({ api: gw.api, wallet: { address: OWNER }, chainUrl: "http://gw.test", chainId: "zelk-testnet-1", assets: [], services }, INTENT);
    expect(key).toBe(toBase64(DATA_KEY));
    expect(asked).toEqual([`vault ${OWNER} http://gw.test`]);
  });

  it.each([
    ["the chain id is unknown", "", async () => VAULT],
    ["the vault key cannot be had", "zelk-testnet-1", async () => null],
  ])("falls back to the owner envelope under the legacy key when %s", async (_name, chainId, vaultKey) => {
    const gw = await envelopeGateway(LEGACY);
    const key = await recoverIntentDataKeyBase64(
      { api: gw.api, wallet: { address: OWNER }, chainUrl: "http://gw.test", chainId, assets: [], services: { vaultKey, legacyVaultKey: async () => LEGACY } },
      INTENT,
    );
    expect(key).toBe(toBase64(DATA_KEY));
  });

  it.each([
    ["an intent record", { intent: { file_root: "aa" } }, "aa"],
    ["a bare record in camel case", { fileRoot: "bb" }, "bb"],
    ["nothing", null, ""],
  ])("reads the file root from %s", (_name, answer, root) => {
    expect(fileRootOf(answer)).toBe(root);
  });
});

describe("resolving a list's names", () => {
  const ROOT = "ee".repeat(32);

  it("opens sealed names in order, keeps plain ones, names what cannot be opened by its intent id, and prefers the local name", async () => {
    const sealed = await encryptIntentName("tax-2031.pdf", DATA_KEY, ROOT);
    const wrong = await encryptIntentName("secret.txt", hexToBytes("77".repeat(32)), ROOT);
    const resolver = createIntentNameResolver({ owner: OWNER, recoverDataKeyBase64: async () => toBase64(DATA_KEY) });
    const rows = [
      { intentId: "01".repeat(32), fileName: sealed, fileRoot: ROOT },
      { intentId: "02".repeat(32), fileName: "plain.csv", fileRoot: ROOT },
      { intentId: "03".repeat(32), fileName: wrong, fileRoot: ROOT },
      { intentId: "04".repeat(32), fileName: sealed, fileRoot: ROOT },
    ];
    const assets = [{ id: "asset_4", intentId: "04".repeat(32), fileName: "kept-here.pdf" }];
    const named = await resolveNames(rows, resolver, assets);
    expect(named.map((r) => r.fileName)).toEqual(["tax-2031.pdf", "plain.csv", "03".repeat(32), "kept-here.pdf"]);
    expect(named.map((r) => r.intentId)).toEqual(rows.map((r) => r.intentId));
    expect(await resolveNames(rows, null, assets)).toEqual(rows);
  });

  it("runs at most four resolutions at once and gives every entry its own name", async () => {
    let running = 0;
    let most = 0;
    const resolver: IntentNameResolver = {
      peek: () => "",
      clear: () => {},
      resolve: async (item) => {
        running++;
        most = Math.max(most, running);
        await new Promise((r) => setTimeout(r, Number(item.intentId) % 3));
        running--;
        return `name-${item.intentId}`;
      },
    };
    const rows = Array.from({ length: 11 }, (_, i) => ({ intentId: String(i), fileName: "enc:x" }));
    const named = await resolveNames(rows, resolver, []);
    expect(most).toBe(NAME_WORKERS);
    expect(named.map((r) => r.fileName)).toEqual(rows.map((r) => `name-${r.intentId}`));
  });

  it("a failed resolution keeps the listed name", async () => {
    const resolver: IntentNameResolver = { peek: () => "", clear: () => {}, resolve: async () => Promise.reject(new Error("gateway down")) };
    expect(await resolveNames([{ intentId: "1", fileName: "enc:x" }], resolver, [])).toEqual([{ intentId: "1", fileName: "enc:x" }]);
  });

  it("the stored-file lists show the resolved names, and read again when the resolver changes", async () => {
    const listed = { intents: [{ intent_id: INTENT, user: OWNER, status: "finalized", storage_status: "active", file_name: "enc:sealed", file_size: 10, created_at_unix: 100 }] };
    let reads = 0;
    const h = harness({
      desktop: { wallets: [{ id: "w1", name: "One", address: OWNER, privateKey: "safe:x", createdAt: 1 }] },
      fetchImpl: async () => (reads++, new Response(JSON.stringify(listed))),
    });
    const named = (name: string): IntentNameResolver => ({ peek: () => "", clear: () => {}, resolve: async (item) => (item.fileName.startsWith("enc:") ? name : item.fileName) });
    h.actions.patch({ nameResolver: named("opened.txt") });
    const view = await h.mount(<Hooks run={useUserIntents} />);
    await settle();
    expect(h.store.getState().chainAssets.map((a) => a.fileName)).toEqual(["opened.txt"]);
    const before = reads;
    await act(async () => h.actions.patch({ nameResolver: named("renamed.txt") }));
    await settle();
    expect(reads).toBe(before + 1);
    expect(h.store.getState().chainAssets.map((a) => a.fileName)).toEqual(["renamed.txt"]);
    await view.unmount();
  });
});
