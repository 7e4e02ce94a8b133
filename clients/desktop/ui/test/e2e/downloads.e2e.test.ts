// Files uploaded by the interface's upload engine and read back by its download engine in headless
// Chromium: fakenet in its node mode is the gateway and the chain, three real zelk-miner daemons
// hold the shards, and the page fetches every shard from the miners the gateway's manifest names,
// checks it against the plan's shard hash and rebuilds each segment. Chromium reaches the gateway
// and the miners through the browser context's routing, which passes every request on and adds
// the cross-origin permission a page on another loopback port needs; the same routing is where a
// shard is corrupted in flight. The miners check their own stored shards before serving them, so
// a shard corrupted on a miner's disk never reaches the page; one corrupted on the way does, and
// the page's own check must turn it away.
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { bytesToBase64 } from "../../src/encoding/base64";
import type { ShardReport } from "../../src/downloads/segmentShards";
import { upload } from "../../src/uploads/uploadRun";
import type { UploadRunOptions } from "../../src/uploads/uploadRunOptions";
import { bytesOf, nodeUploadOptions } from "../fakenet/nodeUploadOptions";
import type { NodeMiner } from "../../src/testing/startNodeNet";
import { type BrowserNet, browserNetAvailable, startBrowserNet } from "./browserNet";
import type { DownloadOutcome, DownloadRun } from "./pages/downloads";

const OWNER_KEY = "0x" + "3d".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const MINER_KEYS = ["0x" + "81".repeat(32), "0x" + "82".repeat(32), "0x" + "83".repeat(32)];
const MIB = 1_048_576;

const sha256 = (data: Uint8Array) => createHash("sha256").update(data).digest("hex");

const OUT = process.env.ZELK_E2E_OUT || join(tmpdir(), "zelk-ui-e2e-downloads");

interface Stored {
  intentId: string;
  data: Uint8Array;
  dataKeyBase64?: string;
}

interface ManifestAssignment {
  segment_id: number;
  shard_index: number;
  shard_hash: string;
  endpoint: string;
}

// What the routing does to one request: pass it on, or flip a byte of the answer's body.
type Tamper = (url: URL) => "pass" | "corrupt";

describe.skipIf(!browserNetAvailable)("downloads in Chromium from three real miners", () => {
  let bn: BrowserNet;
  let api: ChainApi;
  let page: Page;
  const files: Record<"public" | "private" | "privateSmall", Stored> = {} as never;
  let tamper: Tamper = () => "pass";
  // Shard answers wait on this while set (a corrupted shard must reach the page first).
  let hold: Promise<void> | null = null;
  let onReport: (r: ShardReport) => void = () => {};
  async function uploaded(fileName: string, data: Uint8Array, seed?: number): Promise<Stored> {
    const encryption = seed === undefined ? undefined : { dataKey: bytesOf(32, seed), nonceBase: bytesOf(32, seed + 1) };
    const extra: Partial<UploadRunOptions> = encryption ? { encryption, ownerVaultKey: bytesOf(32, seed! + 2), ownerPrivateKey: OWNER_KEY } : {};
    const result = await upload(api, { ...nodeUploadOptions(OWNER_KEY, extra), fileName, data, dataShards: 4, parityShards: 2 });
    expect((await api.getIntent(result.intentId)) as { status?: string }).toMatchObject({ status: "finalized" });
    return encryption ? { intentId: result.intentId, data, dataKeyBase64: bytesToBase64(encryption.dataKey) } : { intentId: result.intentId, data };
  }

  // Each answer on its way to the page: a shard the test corrupts gets a byte flipped; the other
  // shard answers wait while `hold` is set.
  async function filter(url: URL, body: Buffer): Promise<Buffer> {
    if (!url.pathname.startsWith("/shards/")) return body;
    if (tamper(url) === "corrupt") {
      const bad = Buffer.from(body);
      if (bad.length > 0) bad[bad.length >> 1]! ^= 0x40;
      return bad;
    }
    if (hold) await hold;
    return body;
  }

  async function download(run: Omit<DownloadRun, "gateway">): Promise<DownloadOutcome> {
    return page.evaluate((r) => window.downloads.run(r), { ...run, gateway: bn.net.gateway });
  }

  async function manifestOf(intentId: string): Promise<ManifestAssignment[]> {
    const doc = (await api.getManifest(intentId)) as { plan: { assignments: ManifestAssignment[] } };
    return doc.plan.assignments;
  }

  function minerAt(endpoint: string): NodeMiner {
    const miner = bn.net.miners.find((m) => m.url === endpoint);
    if (!miner) throw new Error(`no miner at ${endpoint}`);
    return miner;
  }

  // The stored file of a shard in the miner's shard store.
  function storedShard(miner: NodeMiner, hash: string): string {
    const found: string[] = [];
    const walk = (dir: string) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) walk(path);
        else if (entry.name === `${hash}.bin`) found.push(path);
      }
    };
    walk(miner.dataDir);
    expect(found).toHaveLength(1);
    return found[0]!;
  }

  const verifiedShards = (out: DownloadOutcome, segment: number) => [...new Set(out.reports.filter((r) => r.segment === segment && r.outcome === "verified").map((r) => r.shard))].sort();

  beforeAll(async () => {
    bn = await startBrowserNet({ accounts: { [OWNER]: "1000000000000000000000000" }, minerKeys: MINER_KEYS, pages: ["downloads.html"], filter });
    api = new ChainApi(bn.net.gateway);
    // A public file of two segments, a private one of two and a private one-segment file (whose
    // nominal segment size the manifest does not state, so the engine tries the sizes).
    files.public = await uploaded("public-report.bin", bytesOf(6 * MIB + 1234, 11));
    files.private = await uploaded("private-report.bin", bytesOf(5 * MIB + 321, 21), 30);
    files.privateSmall = await uploaded("private-note.bin", bytesOf(70_000, 41), 50);
    page = await bn.open("downloads.html", "", async (p) => {
      await p.exposeFunction("reportShard", async (r: ShardReport) => onReport(r));
    });
    expect(bn.pageErrors).toEqual([]);
  }, 600_000);

  afterAll(async () => {
    if (page) {
      mkdirSync(OUT, { recursive: true });
      await page.screenshot({ path: join(OUT, "downloads.png"), fullPage: true }).catch(() => {});
    }
    await bn?.stop();
  });

  it("downloads the public and the private files back byte for byte", async () => {
    for (const [label, stored] of Object.entries(files)) {
      const run: Omit<DownloadRun, "gateway"> = { label: `${label}, all miners`, intentId: stored.intentId };
      if (stored.dataKeyBase64) run.dataKeyBase64 = stored.dataKeyBase64;
      const out = await download(run);
      expect(out, label).toMatchObject({ ok: true, size: stored.data.length, sha256: sha256(stored.data) });
      const segments = Math.ceil(stored.data.length / (4 * MIB));
      for (let s = 0; s < segments; s++) expect(verifiedShards(out, s), `${label} segment ${s}`).toHaveLength(4);
      expect(out.reports.some((r) => r.outcome === "mismatch")).toBe(false);
    }
    expect((await download({ label: "public, all miners", intentId: files.public.intentId })).fileName).toBe("public-report.bin");
    // The sealed name of a private file opens with its key.
    const named: Omit<DownloadRun, "gateway"> = { label: "private, all miners", intentId: files.private.intentId, dataKeyBase64: files.private.dataKeyBase64! };
    expect((await download(named)).fileName).toBe("private-report.bin");
    // The page fetched the manifest from the gateway and the shards from the miners, nothing else.
    expect(bn.passed.map((r) => r.path).filter((p) => !p.startsWith("/manifests/") && !p.startsWith("/shards/"))).toEqual([]);
  });

  it("turns away a shard corrupted on its way and rebuilds the file from the others", async () => {
    const assignments = await manifestOf(files.public.intentId);
    const target = assignments.find((a) => a.segment_id === 0 && a.shard_index === 0)!;
    tamper = (url) => (url.pathname === `/shards/${target.shard_hash}.bin` ? "corrupt" : "pass");
    // Every other shard answer waits until the page has turned the corrupted one away, so the
    // corrupted bytes are sure to be checked rather than overtaken.
    let release = () => {};
    hold = new Promise<void>((done) => (release = done));
    onReport = (r) => {
      if (r.segment === 0 && r.shard === 0 && r.outcome === "mismatch") release();
    };
    try {
      const out = await download({ label: "public, one shard corrupted in flight", intentId: files.public.intentId });
      expect(out).toMatchObject({ ok: true, sha256: sha256(files.public.data) });
      const shard0 = out.reports.filter((r) => r.segment === 0 && r.shard === 0);
      expect(shard0).toEqual([{ segment: 0, shard: 0, endpoint: target.endpoint, transport: "http-shard", outcome: "mismatch" }]);
      expect(verifiedShards(out, 0)).toHaveLength(4);
      expect(verifiedShards(out, 0)).not.toContain(0);
    } finally {
      tamper = () => "pass";
      hold = null;
      onReport = () => {};
    }
  });

  it("downloads the file when a shard on a miner's disk is corrupted, which the miner refuses to serve", async () => {
    const assignments = await manifestOf(files.public.intentId);
    const target = assignments.find((a) => a.segment_id === 0 && a.shard_index === 1)!;
    const path = storedShard(minerAt(target.endpoint), target.shard_hash);
    const original = readFileSync(path);
    const bad = Buffer.from(original);
    bad[7]! ^= 0x01;
    writeFileSync(path, bad);
    try {
      const out = await download({ label: "public, one shard corrupted on disk", intentId: files.public.intentId });
      expect(out).toMatchObject({ ok: true, sha256: sha256(files.public.data) });
      // The miner's own check refused the shard (an error answer, not bytes for the page to
      // turn away).
      expect(out.reports.filter((r) => r.segment === 0 && r.shard === 1).map((r) => r.outcome)).toEqual(["failed"]);
      expect(verifiedShards(out, 0)).toHaveLength(4);
    } finally {
      writeFileSync(path, original);
    }
  });

  it("downloads with one miner offline and fails with three shards of segment 0 gone", async () => {
    const assignments = await manifestOf(files.public.intentId);
    const offline = minerAt(assignments.find((a) => a.segment_id === 0 && a.shard_index === 0)!.endpoint);
    await offline.stop();
    for (const [label, stored] of Object.entries(files)) {
      // The offline miner held two shards of each segment of each file.
      const gone = (await manifestOf(stored.intentId)).filter((a) => a.endpoint === offline.url && a.segment_id === 0).map((a) => a.shard_index);
      expect(gone, label).toHaveLength(2);
      const run: Omit<DownloadRun, "gateway"> = { label: `${label}, one miner offline`, intentId: stored.intentId };
      if (stored.dataKeyBase64) run.dataKeyBase64 = stored.dataKeyBase64;
      const out = await download(run);
      expect(out, label).toMatchObject({ ok: true, sha256: sha256(stored.data) });
      for (const r of gone) expect(verifiedShards(out, 0)).not.toContain(r);
    }

    // A third shard of segment 0 removed from another miner's store: three of six are left.
    const third = assignments.find((a) => a.segment_id === 0 && a.endpoint !== offline.url)!;
    rmSync(storedShard(minerAt(third.endpoint), third.shard_hash));
    const out = await download({ label: "public, three shards gone", intentId: files.public.intentId });
    expect(out.ok).toBe(false);
    expect(out.error).toBe("not enough verified shards for segment 0");
    expect(verifiedShards(out, 0)).toHaveLength(3);
    // A private file the same: the gateway's whole ciphertext, its fall-back, is not there either
    // (fakenet keeps no files), and the missing shards are the reason given.
    const secret = (await manifestOf(files.private.intentId)).find((a) => a.segment_id === 0 && a.endpoint !== offline.url)!;
    rmSync(storedShard(minerAt(secret.endpoint), secret.shard_hash));
    const hidden = await download({ label: "private, three shards gone", intentId: files.private.intentId, dataKeyBase64: files.private.dataKeyBase64! });
    expect(hidden).toMatchObject({ ok: false, error: "not enough verified shards for segment 0" });
    // The page's table holds a row for every run, the failed one last.
    await expect(page.locator("#runs tbody tr").last().textContent()).resolves.toContain("not enough verified shards for segment 0");
  });
});
