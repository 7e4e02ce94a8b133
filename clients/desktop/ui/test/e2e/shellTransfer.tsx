// The desktop shell's transfer page for its window test: inside the real shell, over the real
// bridge, a public and a private file (the bytes the test put beside the page) are uploaded by
// the upload engine, each shard through the native direct upload (uploads_direct and the
// shell's upload sidecar), finalised on the chain, then read back twice: in the page by the
// shard download engine, and through the native shard session, which writes the file to disk.
// Each step is reported as a {step, value} line of the shell's renderer log (log_error).
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { installDesktopBridge } from "../../src/bridge/install";
import { ChainApi } from "../../src/chain/chainApi";
import { bytesToBase64 } from "../../src/encoding/base64";
import type { SegmentCipher, ShardCodec } from "../../src/downloads/codec";
import { downloadFile, joinParts, publicGeometry } from "../../src/downloads/downloadFile";
import { downloadPrivateFile } from "../../src/downloads/downloadPrivateFile";
import { planOf, planSegmentRoots, pickStr } from "../../src/downloads/planFields";
import { createPrivateSegmentSource, privateShardRequest } from "../../src/downloads/privateSegmentSource";
import { erasureLayout, segmentLengthFor } from "../../src/downloads/segmentGeometry";
import { decodeSegment, downloadSegmentShards, notEnoughShards } from "../../src/downloads/segmentShards";
import { getDesktopDownloads } from "../../src/bridge/install";
import { desktopShardSession, runShardDownload, type ShardDownloadRequest } from "../../src/downloads/shardDriver";
import { decodeShards } from "../../src/uploads/erasure";
import { merkleRoot, shardHash } from "../../src/uploads/merkle";
import { decryptSegment, segmentChainNext, segmentPlanHashHex } from "../../src/uploads/segmentCrypto";
import { persistBundle, desktopBundleStore } from "../../src/uploads/queue/persistBundle";
import { planUpload } from "../../src/uploads/uploadPlan";
import { SEGMENT_FORMAT, upload } from "../../src/uploads/uploadRun";
import type { UploadRunOptions, UploadRunResult } from "../../src/uploads/uploadRunOptions";
import { nodeUploadOptions } from "../fakenet/nodeUploadOptions";
import { leafPaths } from "../leafPaths";
import { loadAllTexts } from "../loadAllTexts";

installDesktopBridge();

interface TransferConfig {
  gateway: string;
  ownerKey: string;
  evmChainId: number;
}

const codec: ShardCodec = { shardHash, merkleRoot, decodeShards };
const cipher: SegmentCipher = { decryptSegment, segmentPlanHashHex, segmentChainNext };
const ENGINE = { codec, cipher, allowLocalEndpoints: true };

const lines: string[] = [];
function show(text: string): void {
  lines.push(text);
  flushSync(() =>
    root.render(
      <main style={{ fontFamily: "monospace", padding: 16, overflowWrap: "anywhere" }}>
        <h1>Shell transfer</h1>
        {lines.map((l, i) => (
          <div key={i}>{l}</div>
        ))}
      </main>,
    ),
  );
}

// After the next paint (or half a second, for a window that does not paint): the window test
// takes its screenshot once the last report is in.
function painted(): Promise<void> {
  return new Promise((done) => {
    const timer = setTimeout(done, 500);
    requestAnimationFrame(() => requestAnimationFrame(() => (clearTimeout(timer), done())));
  });
}

async function report(step: string, value: unknown): Promise<unknown> {
  show(`${step}: ${JSON.stringify(value)}`);
  await painted();
  const bridge = window.zelkDesktop;
  return bridge ? bridge.logError({ step, value }) : undefined;
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  return [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
}

async function bytesOf(name: string): Promise<Uint8Array> {
  const answer = await fetch(`./${name}`);
  if (!answer.ok) throw new Error(`${name}: HTTP ${answer.status}`);
  return new Uint8Array(await answer.arrayBuffer());
}

// Key material of the private upload: 32 bytes that differ by `seed`.
function keyBytes(seed: number): Uint8Array {
  return Uint8Array.from({ length: 32 }, (_, i) => (i * 31 + seed * 97) & 0xff);
}

// One run of the upload engine; the transports its shards went by, from its progress.
async function uploadOne(
  api: ChainApi,
  config: TransferConfig,
  fileName: string,
  data: Uint8Array,
  extra: Partial<UploadRunOptions>,
): Promise<{ result: UploadRunResult; transports: string[]; stages: string[] }> {
  const transports = new Set<string>();
  const stages: string[] = [];
  const result = await upload(api, {
    ...nodeUploadOptions(config.ownerKey, { uploadAuth: { privateKey: config.ownerKey, evmChainId: config.evmChainId } }),
    fileName,
    data,
    fileSize: data.length,
    dataShards: 4,
    parityShards: 2,
    onProgressDetail: (s) => {
      if (!stages.includes(s.stage)) stages.push(s.stage);
      for (const t of s.transports ?? []) transports.add(t);
    },
    ...extra,
  });
  return { result, transports: [...transports], stages };
}

// The file through the native shard session: the page fetches and decodes each segment, the
// shell writes it; the path of the finished file.
async function throughShardSession(request: ShardDownloadRequest, fetchSegment: (i: number) => Promise<Uint8Array>): Promise<string> {
  const downloads = getDesktopDownloads();
  if (!downloads) throw new Error("no desktop downloads bridge");
  const { path } = await runShardDownload({ session: desktopShardSession(downloads), request, fetchSegment });
  return path;
}

async function downloadPublicNatively(api: ChainApi, intentId: string, fileName: string): Promise<string> {
  const plan = planOf(await api.getManifest(intentId));
  const { k, m } = erasureLayout(plan);
  const { fileSize, segmentSize, totalSegments } = publicGeometry(plan);
  const request: ShardDownloadRequest = {
    intentId,
    fileName,
    fileSize,
    fileRoot: pickStr(plan, "fileRoot", "file_root"),
    segmentSize,
    totalSegments,
    segmentRoots: planSegmentRoots(plan),
    visibility: "public",
  };
  return throughShardSession(request, async (i) => {
    const shards = await downloadSegmentShards(api, intentId, plan, i, k, m, ENGINE);
    const segment = decodeSegment(codec, shards, k, m, segmentLengthFor(fileSize, segmentSize, i));
    if (segment === null) throw notEnoughShards(i);
    return segment;
  });
}

async function downloadPrivateNatively(api: ChainApi, intentId: string, dataKeyBase64: string): Promise<string> {
  const source = await createPrivateSegmentSource(api, intentId, { ...ENGINE, dataKeyBase64 });
  return throughShardSession(privateShardRequest(source), (i) => source.fetchSegment(i));
}

// Whether the webview has its own base64 codec of byte arrays, which the encoder and the decoder
// of every native read and shard document take when present.
function base64Codecs(): { encode: string; decode: string } {
  return { encode: typeof (Uint8Array.prototype as { toBase64?: unknown }).toBase64, decode: typeof (Uint8Array as { fromBase64?: unknown }).fromBase64 };
}

// The public file planned twice on 4 MiB segments: by the page from its bytes, and by the
// program from a bundle file of the same bytes (uploads_segment_hashes), the page reading none.
async function plannedBothWays(data: Uint8Array): Promise<{ same: boolean; segments: number; fileRoot: string }> {
  const uploads = window.zelkDesktop!.uploads;
  const { path } = await persistBundle(new Blob([data as Uint8Array<ArrayBuffer>]), "zelk-bundle-plan.bin", desktopBundleStore(uploads));
  const common = { fileSize: data.length, segmentSize: 4 * 1024 * 1024, dataShards: 4, parityShards: 2, format: SEGMENT_FORMAT };
  const inPage = await planUpload({ ...common, data });
  const inProgram = await planUpload({
    ...common,
    readSegment: () => Promise.reject(new Error("a segment read while the program plans it")),
    hashSegment: async (index, size) => (await uploads.segmentHashes(path, index * size, Math.min(size, data.length - index * size))) as string[],
  });
  await uploads.remove(path);
  return { same: JSON.stringify(inPage) === JSON.stringify(inProgram), segments: inProgram.plainSegments, fileRoot: inProgram.fileRoot };
}

async function run(): Promise<void> {
  const config = (await (await fetch("./shellTransfer.json")).json()) as TransferConfig;
  const api = new ChainApi(config.gateway);
  const publicData = await bytesOf("public.bin");
  const privateData = await bytesOf("private.bin");
  await report("started", { public: publicData.length, private: privateData.length, bridge: typeof window.zelkDesktop?.uploadDirect, leafHashes: await leafPaths(), base64: base64Codecs() });
  await report("planned-natively", await plannedBothWays(publicData));

  const pub = await uploadOne(api, config, "public-report.bin", publicData, {});
  const pubView = (await api.getIntent(pub.result.intentId)) as Record<string, unknown>;
  await report("uploaded-public", {
    intentId: pub.result.intentId,
    dealId: pub.result.dealId,
    transports: pub.transports,
    stages: pub.stages,
    status: pubView.status,
    fileRoot: pubView.file_root ?? pubView.fileRoot,
    txs: pub.result.txHashes.length,
  });

  const encryption = { dataKey: keyBytes(2), nonceBase: keyBytes(3) };
  const priv = await uploadOne(api, config, "private-report.bin", privateData, { encryption, ownerVaultKey: keyBytes(4), ownerPrivateKey: config.ownerKey });
  const privView = (await api.getIntent(priv.result.intentId)) as Record<string, unknown>;
  await report("uploaded-private", {
    intentId: priv.result.intentId,
    dealId: priv.result.dealId,
    transports: priv.transports,
    stages: priv.stages,
    status: privView.status,
    keyMatches: priv.result.dataKeyBase64 === bytesToBase64(encryption.dataKey),
  });

  const pubBack = await downloadFile(api, pub.result.intentId, "", ENGINE);
  const pubBackData = joinParts(pubBack.parts);
  const privBack = await downloadPrivateFile(api, priv.result.intentId, { ...ENGINE, dataKeyBase64: priv.result.dataKeyBase64 });
  const privBackData = joinParts(privBack.parts);
  await report("downloaded-in-page", {
    public: { fileName: pubBack.fileName, size: pubBackData.length, sha256: await sha256Hex(pubBackData) },
    private: { fileName: privBack.fileName, size: privBackData.length, sha256: await sha256Hex(privBackData) },
  });

  const publicPath = await downloadPublicNatively(api, pub.result.intentId, "public-report.bin");
  const privatePath = await downloadPrivateNatively(api, priv.result.intentId, priv.result.dataKeyBase64);
  await report("downloaded-natively", { public: publicPath, private: privatePath });
}

await loadAllTexts();
const root = createRoot(document.getElementById("root")!);
show("starting");
run().catch((err: unknown) => report("failed", String(err instanceof Error ? `${err.message}\n${err.stack ?? ""}` : err)));
