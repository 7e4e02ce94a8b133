// The upload engine end to end in headless Chromium: the interface's real modules, built by
// vite into a page (test/e2e/pages/uploads.ts) with the segment encoding worker as a module
// worker, upload a public file of 3 MiB (shards above one 512 KiB chunk) and a private file of
// 1 MiB through fakenet's gateway in node mode to three real zelk-miner daemons, once over each
// transport:
//   minerDirect   the page posts to each miner's /upload (local endpoints allowed: the miners
//                 are on loopback);
//   gatewayRelay  the page posts to the gateway's /upload?miner=, which the gateway sends on;
//   p2pDirect     the page's desktop bridge (a fake shell: the test runs outside the shell)
//                 sends each shard through the native `uploads_direct`, which goes to a real
//                 `zelk-miner upload-sidecar`, which pushes it to the miner over libp2p.
// The engine checks every receipt against its plan and miner, has each miner co-sign its rows
// through the gateway's /sign-batch, commits and finalises; the node's intent view then reads
// "finalized" with six assignments over the three miners, and each transaction of the run
// succeeded. The requests the page made show which way the shards went. A screenshot of each
// page goes to ZELK_E2E_OUT (ctest: the build folder), else to a temporary folder.
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "playwright-core";
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { base64ToBytes } from "../../src/encoding/base64";
import { bytesToHexString } from "../../src/encoding/hex";
import { WORKER_WARNING_PREFIX } from "../../src/uploads/segmentEncoder";
import type { ShardTransportLabel } from "../../src/uploads/shardTypes";
import { type BrowserNet, browserNetAvailable, startBrowserNet } from "./browserNet";
import type { E2eUploadOutcome, E2eUploadRequest } from "./pages/uploads";
import { startUploadSidecar, type UploadSidecar } from "./uploadSidecar";
import { seededBytes as bytesOf } from "../seededBytes";

const OWNER_KEY = "0x" + "4d".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const MINER_KEYS = ["0x" + "81".repeat(32), "0x" + "82".repeat(32), "0x" + "83".repeat(32)];
// The EVM chain id of zelk-testnet-v2's upload signatures.
const EVM_CHAIN_ID = 62026;
const PUBLIC_SIZE = 3 * 1_048_576;
const PRIVATE_SIZE = 1_048_576;

const OUT = process.env.ZELK_E2E_OUT || path.join(tmpdir(), "zelk-ui-e2e-uploads");

interface TransportCase {
  transport: ShardTransportLabel;
  query: string;
  allowLocalEndpoints: boolean;
}

const CASES: TransportCase[] = [
  { transport: "minerDirect", query: "", allowLocalEndpoints: true },
  { transport: "gatewayRelay", query: "", allowLocalEndpoints: false },
  { transport: "p2pDirect", query: "sidecar=1", allowLocalEndpoints: false },
];

interface IntentAssignment {
  miner_address?: string;
}

describe.skipIf(!browserNetAvailable)("uploads from the interface in headless Chromium", () => {
  let bn: BrowserNet;
  let sidecar: UploadSidecar;
  let api: ChainApi;
  beforeAll(async () => {
    mkdirSync(OUT, { recursive: true });
    bn = await startBrowserNet({ accounts: { [OWNER]: "1000000000000000000000000" }, minerKeys: MINER_KEYS, p2p: true, pages: ["uploads.html"] });
    sidecar = await startUploadSidecar(bn.net.gateway);
    api = new ChainApi(bn.net.gateway);
  });
  afterAll(async () => {
    await sidecar?.stop();
    await bn?.stop();
  });

  // The node's view of the finished intent: finalised, six shards on the three miners.
  async function expectFinalised(out: E2eUploadOutcome, encrypted: boolean): Promise<void> {
    const view = (await api.getIntent(out.intentId)) as Record<string, unknown>;
    expect(view.status).toBe("finalized");
    // The run names the deal as the view does (the node's view has no deal id of its own, and
    // the run then names it by the intent).
    expect(out.dealId).toBe(String(view.deal_id ?? view.intent_id));
    const assignments = (view.assignments ?? []) as IntentAssignment[];
    expect(assignments).toHaveLength(6);
    const holders = new Set(assignments.map((a) => String(a.miner_address).toLowerCase()));
    expect(holders.size).toBe(3);
    // A private file's intent names its key (the hash of the data key); a public one none.
    const encryption = (view.encryption ?? {}) as Record<string, unknown>;
    expect(Boolean(encryption.key_hash), JSON.stringify(encryption)).toBe(encrypted);
    // The intent, the owner's key envelope of a private file, the batch commit and the
    // finalisation, each included and successful.
    expect(out.txHashes).toHaveLength(encrypted ? 4 : 3);
    for (const [i, hash] of out.txHashes.entries()) {
      const answer = await fetch(`${bn.net.gateway}/txs/${hash}/result`);
      const body = await answer.text();
      expect(answer.status, `${i} ${hash}: ${body} of ${JSON.stringify(out.txHashes)}`).toBe(200);
      expect(JSON.parse(body), `${i} ${body}`).toMatchObject({ code: 0 });
    }
  }

  async function run(page: Page, request: E2eUploadRequest): Promise<E2eUploadOutcome> {
    const out = await page.evaluate((r) => window.e2eUploads.run(r), request);
    const log = () => `${JSON.stringify(out)}\n${JSON.stringify(bn.console)}\n${bn.net.miners.map((m) => m.log().slice(-2000)).join("\n")}`;
    expect(out.error, log()).toBeUndefined();
    return out;
  }

  it.each(CASES)("a public and a private file over $transport are stored, committed and finalised", async ({ transport, query, allowLocalEndpoints }) => {
    bn.passed.length = 0;
    // Each run uploads bytes of its own: the engine would take up an unfinished intent of the
    // same file instead of creating one.
    const at = CASES.findIndex((c) => c.transport === transport);
    const direct: { ok: boolean; path: unknown }[] = [];
    const page = await bn.open("uploads.html", query);
    if (query.includes("sidecar=1")) {
      await page.exposeFunction("e2eUploadsDirect", async (payload: unknown) => {
        const answer = await sidecar.upload(payload);
        direct.push({ ok: answer.ok === true, path: answer.path });
        return answer;
      });
      await page.exposeFunction("e2eUploadsDirectCancel", async () => null);
    }
    expect(await page.evaluate(() => window.e2eUploads.bridged)).toBe(query.includes("sidecar=1"));
    const common = { gateway: bn.net.gateway, ownerKey: OWNER_KEY, evmChainId: EVM_CHAIN_ID, allowLocalEndpoints };

    const pub = await run(page, { ...common, label: transport, fileName: `public-${transport}.bin`, size: PUBLIC_SIZE, seed: 11 + 10 * at });
    expect(pub.transports).toEqual([transport]);
    expect(pub.shardsDone).toBe(6);
    expect(pub.dataKeyBase64).toBe("");
    // The stages in the order first reached (a commit goes back to "uploading" for the rows after it).
    expect([...new Set(pub.stages)]).toEqual(["init", "erasure", "creating_intent", "uploading", "committing", "finalizing", "done"]);
    await expectFinalised(pub, false);

    const dataKey = bytesOf(32, 12 + 10 * at);
    const encryption = { dataKeyHex: bytesToHexString(dataKey), nonceBaseHex: bytesToHexString(bytesOf(32, 13 + 10 * at)), vaultKeyHex: bytesToHexString(bytesOf(32, 14)) };
    const priv = await run(page, { ...common, label: transport, fileName: `private-${transport}.bin`, size: PRIVATE_SIZE, seed: 15 + 10 * at, encryption });
    expect(priv.transports).toEqual([transport]);
    expect(priv.shardsDone).toBe(6);
    expect(base64ToBytes(priv.dataKeyBase64)).toEqual(dataKey);
    await expectFinalised(priv, true);

    // Which way the shards went: the miners' own /upload, the gateway's relay, or neither (the
    // sidecar over libp2p). Every batch was co-signed through the gateway, one request a miner
    // and upload.
    const posts = (service: string, p: string) => bn.passed.filter((r) => r.method === "POST" && r.service === service && r.path === p);
    const toMiners = posts("miner", "/upload");
    const relayed = posts("gateway", "/upload");
    if (transport === "minerDirect") {
      // The public file's shards (786,432 bytes) go in two chunks each.
      expect(toMiners.length).toBeGreaterThanOrEqual(6 * 2 + 6);
      expect(relayed).toHaveLength(0);
    } else if (transport === "gatewayRelay") {
      expect(relayed.length).toBeGreaterThanOrEqual(6 * 2 + 6);
      expect(toMiners).toHaveLength(0);
    } else {
      expect(toMiners).toHaveLength(0);
      expect(relayed).toHaveLength(0);
      expect(direct).toHaveLength(12);
      expect(
        direct.every((d) => d.ok && d.path === "p2p-direct"),
        JSON.stringify(direct),
      ).toBe(true);
      expect(sidecar.log().match(/upload-sidecar: shard \d+\/\d+ intent=\S+ path=p2p-direct/g) ?? []).toHaveLength(12);
    }
    // Every shard and chunk was taken (a chunk before the last with 202, a stored shard 200 or 201).
    for (const r of [...toMiners, ...relayed]) expect([200, 201, 202]).toContain(r.status);
    const signed = posts("gateway", "/sign-batch");
    expect(signed).toHaveLength(6);
    expect(signed.every((r) => r.status === 200)).toBe(true);

    // The segments were encoded in the worker: no fall-back warning, no page error.
    expect(bn.console.filter((c) => c.text.startsWith(WORKER_WARNING_PREFIX))).toEqual([]);
    expect(bn.pageErrors).toEqual([]);
    await page.screenshot({ path: path.join(OUT, `uploads-${transport}.png`), fullPage: true });
    await page.close();
  });
});
