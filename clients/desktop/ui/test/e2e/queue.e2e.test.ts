// @vitest-environment node
// The upload queue end to end in headless Chromium: the desktop queue host and the real upload
// engine on a page built by vite, fakenet in its node mode with three real zelk-miner daemons.
// Three files are queued through the (test's) native file dialog; while the second one is half
// sent the page is reloaded, and the host started by the new page takes the upload up again from
// the queue document and the engine's resume records in local storage. All three end finalised
// on the node, the resumed one on the intent it had before the reload.
//
// The test process plays the desktop shell for the page: the file dialog, the source reads of
// the allowlisted files, the signer holding the owner's key, and the shell's answer without an
// upload sidecar. Gateway answers get the CORS header a browser page needs (the shell's webview
// reaches the gateway from its own scheme).
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { build } from "vite";
import { ChainApi } from "../../src/chain/chainApi";
import { compressedPublicKey, privateKeyAddress, signDigestWithKey } from "../../src/chain/tx/keys";
import { bytesToHexString, hexStringToBytes } from "../../src/encoding/hex";
import type { UploadTask } from "../../src/uploads/queue/task";
import { encodeSegmentSync } from "../../src/uploads/segmentEncode";
import { fakenetBinary } from "../../src/testing/startFakenet";
import { minerBinary, type NodeNet, startNodeNet } from "../../src/testing/startNodeNet";
import { CHROMIUM, launchBrowser, serveStatic } from "../pages/harness.mjs";
import { seededBytes } from "../seededBytes";

const OWNER_KEY = "0x" + "4d".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const MINER_KEYS = ["0x" + "81".repeat(32), "0x" + "82".repeat(32), "0x" + "83".repeat(32)];
const MIB = 1024 * 1024;
// The native range read's limit per call.
const NATIVE_READ_LIMIT = 16 * MIB;
// The transport's chunk of a shard upload.
const SHARD_CHUNK = 512 * 1024;
const FILES = [
  { name: "queue-first.bin", size: 3 * MIB + 1_234 },
  { name: "queue-resumed.bin", size: 10 * MIB + 77 },
  { name: "queue-third.bin", size: 2 * MIB + 5 },
];
const RESUMED = FILES[1]!.name;

const ui = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const out = process.env.ZELK_E2E_OUT ?? join(tmpdir(), "zelk-queue-e2e");
const available = fakenetBinary() !== undefined && minerBinary() !== undefined && existsSync(CHROMIUM);

// The shell's native side as far as the page uses it: paths the dialog answered are the only
// readable sources (the allowlist). It also stands between the page and the gateway's relay
// of shard uploads, where `hold` keeps back the rest of one file's upload: of the shards of
// that size, slots 0 and 1 go through whole and the others stop after their first chunks, so
// the upload is half sent until `release`.
class QueueShell {
  dialog: string[] = [];
  private readonly allowed = new Set<string>();
  private holdShardSize = 0;
  private readonly held: Array<() => void> = [];
  private onHeld: (() => void) | undefined;
  readonly firstHeld = new Promise<void>((r) => (this.onHeld = r));
  // Slots of the held file whose last chunk the miner has answered.
  private readonly whole = new Set<number>();
  private onTwoWhole: (() => void) | undefined;
  readonly twoShardsSent = new Promise<void>((r) => (this.onTwoWhole = r));

  hold(shardSizeAtLeast: number): void {
    this.holdShardSize = shardSizeAtLeast;
  }

  // New uploads pass; those held stay held.
  stopHolding(): void {
    this.holdShardSize = 0;
  }

  release(): void {
    this.holdShardSize = 0;
    for (const go of this.held.splice(0)) go();
  }

  private heldDoc(url: URL, body: string | null): { shard: number; offset: number } | null {
    if (this.holdShardSize === 0 || body === null || url.pathname !== "/upload") return null;
    const doc = JSON.parse(body) as { shard_size?: number; shard_index?: number };
    if (Number(doc.shard_size) < this.holdShardSize) return null;
    return { shard: Number(doc.shard_index), offset: Number(url.searchParams.get("offset") ?? 0) };
  }

  // Waits while the relayed chunk (its query and body) is one to keep back; answers whether it
  // was kept.
  async relay(url: URL, body: string | null): Promise<boolean> {
    const doc = this.heldDoc(url, body);
    if (!doc || doc.shard < 2 || doc.offset < 2 * SHARD_CHUNK) return false;
    this.onHeld?.();
    await new Promise<void>((go) => this.held.push(go));
    return true;
  }

  // The miner answered a relayed chunk.
  answered(url: URL, body: string | null, status: number): void {
    const doc = this.heldDoc(url, body);
    if (!doc || status < 200 || status > 299 || url.searchParams.get("final") !== "1") return;
    this.whole.add(doc.shard);
    if (this.whole.has(0) && this.whole.has(1)) this.onTwoWhole?.();
  }

  async call(command: string, args: Record<string, unknown>): Promise<unknown> {
    switch (command) {
      case "uploads_pick_files": {
        const picked = this.dialog.map((path) => ({ name: path.split("/").pop(), path, size: readFileSync(path).length }));
        for (const p of this.dialog) this.allowed.add(p);
        return picked;
      }
      case "uploads_stat": {
        const path = String(args.file_path);
        return this.allowed.has(path) && existsSync(path) ? { size: readFileSync(path).length } : null;
      }
      case "uploads_read_range":
        return this.readRange(String(args.file_path), Number(args.offset), Number(args.length));
      case "uploads_segment_hashes":
        return this.segmentHashes(String(args.file_path), Number(args.offset), Number(args.length));
      case "uploads_remove":
        return false;
      case "uploads_direct":
        return { ok: false, code: "sidecar_unavailable", error: "upload sidecar is not available" };
      case "uploads_direct_cancel":
        return false;
      case "signer_public_key":
        return String(args.address).toLowerCase() === OWNER.toLowerCase() ? bytesToHexString(compressedPublicKey(OWNER_KEY)) : null;
      case "signer_sign_digest":
        if (String(args.address).toLowerCase() !== OWNER.toLowerCase()) throw "wallet is locked";
        return bytesToHexString(signDigestWithKey(hexStringToBytes(String(args.digest_hex)), OWNER_KEY));
      case "signer_vault_key":
      case "signer_ecdh_shared_secret":
        return null;
      default:
        throw `${command} is not available in this window`;
    }
  }

  // The program's plan of a public segment: the shard hashes of the 4 + 2 code over its bytes.
  private segmentHashes(path: string, offset: number, length: number): string[] {
    if (!this.allowed.has(path)) throw "upload source is not allowlisted";
    const bytes = readFileSync(path).subarray(offset, offset + length);
    if (bytes.length !== length) throw "read upload source: the file ends before the segment";
    return encodeSegmentSync({ data: bytes, dataShards: 4, parityShards: 2, withShards: false }).hashes;
  }

  private readRange(path: string, offset: number, length: number): string {
    if (!this.allowed.has(path)) throw "upload source is not allowlisted";
    const bytes = readFileSync(path).subarray(offset, offset + Math.min(Math.max(1, length), NATIVE_READ_LIMIT));
    return Buffer.from(bytes).toString("base64");
  }
}

interface IntentAssignment {
  miner_address_evm?: string;
}

// The promise, or a failure naming what did not happen in time.
function within<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, fail) => (timer = setTimeout(() => fail(new Error(`${what}: not within ${ms} ms`)), ms)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const byName = (tasks: UploadTask[], name: string) => tasks.find((t) => t.fileName === name);

describe.skipIf(!available)("the upload queue in Chromium against the node mode and three real miners", () => {
  let net: NodeNet;
  let server: { origin: string; close: () => Promise<void> };
  let browser: Awaited<ReturnType<typeof launchBrowser>>;
  let files: string;
  const shell = new QueueShell();

  beforeAll(async () => {
    mkdirSync(out, { recursive: true });
    files = mkdtempSync(join(tmpdir(), "zelk-queue-files-"));
    for (const [i, f] of FILES.entries()) writeFileSync(join(files, f.name), seededBytes(f.size, 11 + i));
    const page = join(out, "page");
    const [started] = await Promise.all([
      startNodeNet({ accounts: { [OWNER]: "1000000000000000000000000" }, minerKeys: MINER_KEYS }),
      build({ configFile: join(ui, "vite.config.ts"), root: join(ui, "test/e2e/queueE2E"), logLevel: "warn", build: { outDir: page, emptyOutDir: true } }),
    ]);
    net = started;
    server = await serveStatic(page);
    browser = await launchBrowser();
  }, 180_000);

  afterAll(async () => {
    shell.release();
    await browser?.close();
    await server?.close();
    await net?.stop();
    if (files) rmSync(files, { recursive: true, force: true });
  });

  it("finalises three queued uploads, one of them resumed after a reload of the page", { timeout: 420_000 }, async () => {
    const { context } = browser;
    await context.exposeFunction("__queueNative", (command: string, args: Record<string, unknown>) => shell.call(command, args));
    const gatewayOrigin = new URL(net.gateway).origin;
    await context.route(
      (url) => url.origin === gatewayOrigin,
      async (route) => {
        const request = route.request();
        // A request held over the reload belongs to a page that is gone: it never reaches the
        // gateway.
        if (await shell.relay(new URL(request.url()), request.postData())) return route.abort().catch(() => {});
        try {
          const response = await route.fetch();
          await route.fulfill({ response });
          shell.answered(new URL(request.url()), request.postData(), response.status());
        } catch {
          // The page went while its request was under way.
        }
      },
    );
    const page: Page = await context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const address = `${server.origin}/index.html?gateway=${encodeURIComponent(net.gateway)}&owner=${OWNER}`;
    const ready = async () => {
      await page.waitForFunction(() => document.title !== "upload queue", null, { timeout: 60_000 });
      expect(await page.title(), await page.locator("#note").innerText()).toBe("queue ready");
    };
    await page.goto(address, { waitUntil: "load" });
    await ready();

    shell.dialog = FILES.map((f) => join(files, f.name));
    // Only the resumed file's shards are this large (a quarter of its 10 MiB).
    shell.hold(2 * MIB);
    const ids = await page.evaluate(() => window.queueE2E!.queuePicked("public", 86_400));
    expect(ids).toHaveLength(3);

    // The page goes while the second file is half sent: its intent is in the queue document, two
    // of its six shards are with their miners and the others partly.
    await within(Promise.all([shell.firstHeld, shell.twoShardsSent]), 120_000, "two whole shards and a held chunk of the second file");
    const halfSent = await page.waitForFunction(
      (name) => {
        const task = window.queueE2E!.stored().find((t) => t.fileName === name);
        return task && task.intentId !== "" && task.stage === "uploading" && task.status === "uploading" ? task : null;
      },
      RESUMED,
      { timeout: 60_000, polling: 100 },
    );
    const before = (await halfSent.jsonValue()) as UploadTask;
    expect(before.segmentsDone).toBe(0);
    await page.screenshot({ path: join(out, "queue-before-reload.png") });

    shell.stopHolding();
    await page.reload({ waitUntil: "load" });
    shell.release();
    await ready();
    // A task that had no intent yet when the page went waits for the user (the host pauses
    // unpaid tasks at start); resuming it is the user's click.
    for (const task of await page.evaluate(() => window.queueE2E!.list())) {
      if (task.status === "paused") expect(await page.evaluate((id) => window.queueE2E!.resume(id), task.id)).toBe(true);
    }

    const settled = await page
      .waitForFunction(
        () => {
          const tasks = window.queueE2E!.stored();
          const done = tasks.length === 3 && tasks.every((t) => t.status === "completed");
          return done || tasks.some((t) => t.status === "failed" || t.status === "terminated" || t.status === "needs_source") ? tasks : null;
        },
        null,
        { timeout: 240_000, polling: 250 },
      )
      .catch(async (error: unknown) => {
        const rows = await page.evaluate(() => window.queueE2E!.stored().map((t) => `${t.fileName} ${t.status} ${t.stage} attempt ${t.attempt} ${t.lastError}`));
        throw new Error(`${String(error)}\n${rows.join("\n")}`);
      });
    const tasks = (await settled.jsonValue()) as UploadTask[];
    await page.waitForFunction(() => document.querySelectorAll('#tasks tr[data-status="completed"]').length === 3, null, { timeout: 10_000 }).catch(() => {});
    await page.screenshot({ path: join(out, "queue-after-resume.png") });
    expect(tasks.map((t) => `${t.fileName}: ${t.status} ${t.lastError}`).sort()).toEqual(FILES.map((f) => `${f.name}: completed `).sort());

    const resumed = byName(tasks, RESUMED)!;
    expect(resumed.intentId).toBe(before.intentId);
    expect(resumed.attempt).toBeGreaterThanOrEqual(2);

    // On the node: each task's intent finalised, its shards with the three miners, and the
    // owner holds exactly these three intents (the resumed upload made no second one).
    const api = new ChainApi(net.gateway);
    const miners = new Set(net.miners.map((m) => m.address.toLowerCase()));
    for (const task of tasks) {
      const view = (await api.getIntent(task.intentId)) as Record<string, unknown>;
      expect(view.status, task.fileName).toBe("finalized");
      const assignments = (view.assignments ?? []) as IntentAssignment[];
      expect(assignments.length, task.fileName).toBe(6 * task.segmentsTotal);
      expect(new Set(assignments.map((a) => String(a.miner_address_evm).toLowerCase())), task.fileName).toEqual(miners);
    }
    const answer = (await api.listUserIntents(OWNER)) as unknown;
    const listed = (Array.isArray(answer) ? answer : ((answer as { intents?: unknown[] }).intents ?? [])) as Array<Record<string, unknown>>;
    const owned = listed
      .map((i) =>
        String(i.intent_id ?? i.intentId ?? "")
          .replace(/^intent_/, "")
          .toLowerCase(),
      )
      .sort();
    expect(owned).toEqual(tasks.map((t) => t.intentId.replace(/^intent_/, "").toLowerCase()).sort());
    expect(errors).toEqual([]);
  });
});
