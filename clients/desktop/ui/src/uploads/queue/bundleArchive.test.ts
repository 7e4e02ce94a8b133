// @vitest-environment node
// The archives are checked by Info-ZIP's unzip (Debian's package), reading the file that the
// bundle store commands wrote.
import { execFile, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { appendFileSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { buildDesktopBridge } from "../../bridge/bridge";
import { createFakeShell } from "../../bridge/fake";
import type { BundleFile } from "./bundleArchive";
import { BundleTooLargeError, MAX_ARCHIVE_BYTES, buildBundle, dosDateTime, endRecords } from "./bundleArchive";
import { CRC_CHUNK_BYTES, bundleCrc32, crcOfFile } from "./bundleCrc32";
import { bundleManifestDigest } from "./bundleDigest";
import { bundleFileName, parseBundleFileName, sanitizeBundleEntryName } from "./bundleNames";
import { type BundleStore, bundleUploadSource, desktopBundleStore, persistBundle } from "./persistBundle";

const STAMP = Date.UTC(2024, 4, 6, 12, 0, 0);
const file = (name: string, content: string | Uint8Array<ArrayBuffer> = name) => new File([content], name);

let dir = "";
beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), "zelk-bundles-"));
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

// The native bundle commands over a real folder: begin creates the file, append adds the
// decoded bytes at its end and answers the size.
function nativeBundleStore() {
  const appended: number[] = [];
  const shell = createFakeShell({
    uploads_begin_bundle: ({ file_name }) => {
      const path = join(dir, `1700000000-00112233aabb-${file_name}`);
      writeFileSync(path, "");
      return { path, size: 0 };
    },
    uploads_append_bundle: ({ file_path, chunk_base64 }) => {
      const bytes = Buffer.from(chunk_base64, "base64");
      appended.push(bytes.length);
      appendFileSync(file_path, bytes);
      return { path: file_path, size: statSync(file_path).size };
    },
  });
  return { store: desktopBundleStore(buildDesktopBridge(shell.channel, "Linux x86_64").uploads), appended };
}

// Run without blocking the test worker: a listing of 65,536 entries takes a while.
async function unzip(...args: string[]): Promise<string> {
  const options = { encoding: "utf8" as const, maxBuffer: 256 * 1024 * 1024, env: { ...process.env, LC_ALL: "C.UTF-8" } };
  return (await promisify(execFile)("unzip", args, options)).stdout;
}

function zipNames(path: string): string[] {
  const script = "import json, sys, zipfile; print(json.dumps([i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist()]))";
  return JSON.parse(execFileSync("python3", ["-c", script, path], { encoding: "utf8" })) as string[];
}

async function writtenArchive(files: BundleFile[], chunk?: number) {
  const built = await buildBundle(files, { stamp: STAMP });
  const { store, appended } = nativeBundleStore();
  const written = await persistBundle(built.blob, built.fileName, store, chunk);
  return { built, written, appended };
}

function endRecordCount(bytes: Uint8Array): number {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  expect(v.getUint32(bytes.length - 22, true)).toBe(0x06054b50);
  return v.getUint16(bytes.length - 22 + 10, true);
}

describe("the bundle archive", () => {
  it("is a ZIP that unzip tests clean, with the manifest last and the files' own bytes", async () => {
    const files = [file("a.txt", "alpha"), file("docs/b c.pdf", new Uint8Array(3000).fill(7)), file("空.txt", ""), file("数据 1.bin", "多字节")];
    const { built, written, appended } = await writtenArchive(files, 1024);
    expect(written.size).toBe(built.blob.size);
    expect(appended.every((n) => n <= 1024)).toBe(true);
    expect(await unzip("-t", written.path)).toMatch(/No errors detected in compressed data/);
    expect((await unzip("-Z1", written.path)).trim().split("\n").slice(0, 2)).toEqual(["files/001-a.txt", "files/002-b c.pdf"]);
    expect(await unzip("-p", written.path, "zelk-bundle.json")).toBe(built.manifestJson);
    // Info-ZIP converts names of archives made by host 0 from the DOS code page whatever their
    // UTF-8 flag says; Python's reader, like most, honours the flag.
    expect(zipNames(written.path)).toEqual(["files/001-a.txt", "files/002-b c.pdf", "files/003-空.txt", "files/004-数据 1.bin", "zelk-bundle.json"]);
    expect(endRecordCount(readFileSync(written.path))).toBe(5);
    expect(built.fileName).toMatch(/^zelk-bundle-4-[0-9a-z]+\.zip$/);
    expect(built.blob.type).toBe("application/zip");
    expect(JSON.parse(built.manifestJson)).toEqual({
      version: 1,
      files: built.entries,
    });
    expect(built.entries[1]).toEqual({ name: "docs/b c.pdf", entry: "files/002-b c.pdf", size: 3000, crc32: bundleCrc32(new Uint8Array(3000).fill(7)) });
    expect(Object.keys(built.entries[0]!)).toEqual(["name", "entry", "size", "crc32"]);
  });

  it("holds more than 65,534 files: the entry counts go into ZIP64 records that unzip reads", async () => {
    const files = Array.from({ length: 65_535 }, (_, i) => file(`f${i}.txt`, String(i % 10)));
    const { built, written } = await writtenArchive(files);
    const bytes = readFileSync(written.path);
    expect(endRecordCount(bytes)).toBe(0xffff);
    expect(await unzip("-t", written.path)).toMatch(/No errors detected in compressed data/);
    const listing = (await unzip("-Z1", written.path)).trim().split("\n");
    expect(listing).toHaveLength(65_536);
    expect([listing[999], listing[65_534], listing[65_535]]).toEqual(["files/1000-f999.txt", "files/65535-f65534.txt", "zelk-bundle.json"]);
    expect(await unzip("-p", written.path, "files/65535-f65534.txt")).toBe("4");
    expect(built.fileName.startsWith("zelk-bundle-65535-")).toBe(true);
  }, 240_000);

  it("keeps the plain end record up to 65,534 entries", () => {
    const plain = endRecords(65_534, 1000, 2000);
    const v = new DataView(plain.buffer);
    expect([plain.length, v.getUint32(0, true), v.getUint16(8, true), v.getUint16(10, true), v.getUint32(12, true), v.getUint32(16, true)]).toEqual([22, 0x06054b50, 65_534, 65_534, 1000, 2000]);
    const wide = endRecords(65_535, 1000, 2000);
    const w = new DataView(wide.buffer);
    expect([wide.length, w.getUint32(0, true), w.getBigUint64(32, true), w.getUint32(56, true), w.getBigUint64(64, true), w.getUint16(76 + 10, true)]).toEqual([
      98,
      0x06064b50,
      65_535n,
      0x07064b50,
      3000n,
      0xffff,
    ]);
  });

  it.each([
    ["a.txt", "a.txt"],
    ["docs/b c.pdf", "b c.pdf"],
    ["../../evil", "evil"],
    ["..\\..\\evil", "evil"],
    ["a*b?.txt", "ab.txt"],
    ["*?<>|", "file"],
    ["  spaced  ", "spaced"],
    ["报告 (终稿).docx", "报告 终稿.docx"],
    ["photo😀.jpg", "photo.jpg"],
    ["dir/", "file"],
  ])("names the entry of %j %j", async (name, sanitized) => {
    expect(sanitizeBundleEntryName(name)).toBe(sanitized);
  });

  it("names entries in the order given, from files/001- on", async () => {
    const built = await buildBundle([file("../../evil"), file("a*b?.txt"), file("!!!")], { stamp: STAMP });
    expect(built.entries.map((e) => e.entry)).toEqual(["files/001-evil", "files/002-ab.txt", "files/003-file"]);
    expect(built.entries[0]!.name).toBe("../../evil");
  });

  it("writes stamps before 1980 with the year 1980", () => {
    const stamp = new Date(1975, 6, 14, 13, 37, 59);
    expect(dosDateTime(stamp)).toEqual({ time: (13 << 11) | (37 << 5) | 29, date: (0 << 9) | (7 << 5) | 14 });
    expect(dosDateTime(new Date(2024, 0, 31, 0, 0, 1)).date).toBe((44 << 9) | (1 << 5) | 31);
  });

  it("refuses archives beyond 4 GiB before returning one", async () => {
    // Files that claim a size, whose pieces are empty: only their sizes matter here.
    const sized = (name: string, size: number) => ({ name, size, slice: () => new Blob([]) }) as unknown as BundleFile;
    const near = MAX_ARCHIVE_BYTES - 30 - "files/001-a".length;
    await expect(buildBundle([sized("a", near)])).rejects.toBeInstanceOf(BundleTooLargeError);
    await expect(buildBundle([sized("a", near - 200), sized("b", 100)])).rejects.toThrow("bundle would exceed the 4 GiB zip limit; upload the files one by one");
    await expect(buildBundle([])).rejects.toThrow("bundle needs at least one file");
  });

  it("stops when aborted, before the next file or the next 1 MiB piece", async () => {
    const controller = new AbortController();
    const progress: number[] = [];
    const files = [file("a", "1"), file("b", "2")];
    const build = buildBundle(files, {
      signal: controller.signal,
      onProgress: (done, total) => {
        progress.push(done, total);
        controller.abort();
      },
    });
    await expect(build).rejects.toMatchObject({ name: "AbortError", message: "aborted" });
    expect(progress).toEqual([1, 2]);

    const pieces: number[] = [];
    const big = new File([new Uint8Array(3 * CRC_CHUNK_BYTES)], "big");
    const halfway = new AbortController();
    const watched = {
      size: big.size,
      slice: (start: number, end: number) => {
        pieces.push(start);
        if (pieces.length === 2) halfway.abort();
        return big.slice(start, end);
      },
    } as Blob;
    await expect(crcOfFile(watched, halfway.signal)).rejects.toMatchObject({ name: "AbortError" });
    expect(pieces).toEqual([0, CRC_CHUNK_BYTES]);
  });
});

describe("bundle pieces", () => {
  it("computes ZIP's CRC-32, resumably and over 1 MiB pieces", async () => {
    const text = new TextEncoder().encode("123456789");
    expect(bundleCrc32(text)).toBe(0xcbf43926);
    expect(bundleCrc32(text.subarray(4), bundleCrc32(text.subarray(0, 4)))).toBe(0xcbf43926);
    expect(bundleCrc32(new Uint8Array(0))).toBe(0);
    const bytes = new Uint8Array(CRC_CHUNK_BYTES + 17).map((_, i) => (i * 31) % 251);
    expect(await crcOfFile(new Blob([bytes]))).toBe(bundleCrc32(bytes));
  });

  it("digests the manifest text as SHA-256 in lower-case hex", () => {
    const text = '{"version":1,"files":[{"name":"é"}]}';
    expect(bundleManifestDigest(text)).toBe(createHash("sha256").update(text, "utf8").digest("hex"));
  });

  it.each([
    ["zelk-bundle-3-lqk2x9ab.ZIP", { count: 3, stamp: "lqk2x9ab" }],
    ["  OSTREL-Bundle-12-ABC.zip ", { count: 12, stamp: "abc" }],
    ["zelk-bundle-0-lqk2x9ab.zip", undefined],
    ["zelk-bundle-3-lqk2x9ab.zip.exe", undefined],
    ["zelk-bundle-3-lq_k2.zip", undefined],
    ["zelk-bundle-99999999999999999-a.zip", undefined],
    ["other-bundle-3-a.zip", undefined],
  ])("parses %j", (name, want) => {
    expect(parseBundleFileName(name)).toEqual(want);
  });

  it("names a bundle by its file count and stamp", () => {
    expect(bundleFileName(2, 1_700_000_000_123)).toBe(`zelk-bundle-2-${(1_700_000_000_123).toString(36)}.zip`);
    expect(parseBundleFileName(bundleFileName(7, STAMP))).toEqual({ count: 7, stamp: STAMP.toString(36) });
  });

  it("persists in 8 MiB pieces by default and reports the last size; an empty archive is size 0", async () => {
    const sizes: number[] = [];
    const store = {
      beginBundle: async (name: string) => `/store/${name}`,
      appendBundle: async (_path: string, bytes: Uint8Array) => {
        sizes.push(bytes.length);
        return sizes.reduce((a, b) => a + b, 0);
      },
    };
    await expect(persistBundle(new Blob([new Uint8Array(8_388_608 + 5)]), "b.zip", store)).resolves.toEqual({ path: "/store/b.zip", size: 8_388_613 });
    expect(sizes).toEqual([8_388_608, 5]);
    await expect(persistBundle(new Blob([]), "e.zip", store)).resolves.toEqual({ path: "/store/e.zip", size: 0 });
    const shell = createFakeShell({ uploads_begin_bundle: () => ({ size: 0 }) });
    await expect(persistBundle(new Blob(["x"]), "n.zip", desktopBundleStore(buildDesktopBridge(shell.channel, "Linux").uploads))).rejects.toThrow("upload bundle store gave no path");
  });
});

describe("the bundle's upload source", () => {
  // A store that holds what it is given, failing where a case says.
  function store(fail: { begin?: boolean; appendAt?: number; reportedSize?: (held: number) => number } = {}) {
    const files = new Map<string, number>();
    const s: BundleStore & { files: Map<string, number> } = {
      files,
      async beginBundle(name) {
        if (fail.begin) throw new Error("create upload bundle: No space left on device");
        files.set(`/store/${name}`, 0);
        return `/store/${name}`;
      },
      async appendBundle(path, bytes) {
        const held = files.get(path)! + bytes.length;
        if (fail.appendAt !== undefined && held > fail.appendAt) throw new Error("append upload bundle: No space left on device");
        files.set(path, held);
        return fail.reportedSize ? fail.reportedSize(held) : held;
      },
    };
    return s;
  }
  const archive = new Blob([new Uint8Array(2_500).map((_, i) => i & 0xff)], { type: "application/zip" });
  const bundle = { blob: archive, fileName: "zelk-bundle-2-abc.zip" };

  it.each([
    ["no store: from memory", null, false],
    ["a store that cannot create the file: from memory", store({ begin: true }), false],
    ["a store that fails in the middle of the write: from memory", store({ appendAt: 1_500 }), false],
    ["a store that reports another size: from memory", store({ reportedSize: (held) => held - 1 }), false],
    ["a store that takes every piece: from its file, owned by the queue", store(), true],
  ] as const)("%s", async (_name, bundleStore, persisted) => {
    const source = await bundleUploadSource(bundle, bundleStore, 1_000);
    expect(source).toMatchObject({ name: bundle.fileName, size: 2_500, owned: persisted });
    expect(source.blob).toBe(archive);
    if (persisted) expect(source.path).toBe("/store/zelk-bundle-2-abc.zip");
    else expect(source).not.toHaveProperty("path");
  });
});
