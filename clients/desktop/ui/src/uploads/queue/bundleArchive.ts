// The upload bundle archive: a ZIP of the bundle's files, each stored (method 0) under a
// numbered entry name, then the manifest entry "zelk-bundle.json", the central directory and
// the end record. All integers little-endian, names UTF-8 (flag 0x0800), one MS-DOS time stamp
// for every entry, no data descriptors, no extra fields.
//
//   local header   := sig 0x04034B50 u32 | version 20 u16 | flags 0x0800 u16 | method 0 u16 |
//                     time u16 | date u16 | crc32 u32 | size u32 | size u32 | name length u16 |
//                     extra length 0 u16 | name
//   central header := sig 0x02014B50 u32 | made by 20 u16 | needed 20 u16 | flags 0x0800 u16 |
//                     method 0 u16 | time u16 | date u16 | crc32 u32 | size u32 | size u32 |
//                     name length u16 | extra 0 u16 | comment 0 u16 | disk 0 u16 |
//                     internal 0 u16 | external 0 u32 | local header offset u32 | name
//   end record     := sig 0x06054B50 u32 | disk 0 u16 | directory disk 0 u16 |
//                     entries on disk u16 | entries u16 | directory size u32 |
//                     directory offset u32 | comment length 0 u16
//
// The entry counts of the end record are 16-bit. An archive of 65,535 entries or more (65,534
// files and the manifest) writes, between the directory and the end record, the ZIP64 end
// record and its locator, which carry the counts in 64 bits, and 0xFFFF in the end record's
// count fields, as ZIP readers expect:
//   zip64 end      := sig 0x06064B50 u32 | record size 44 u64 | made by 45 u16 | needed 45 u16 |
//                     disk 0 u32 | directory disk 0 u32 | entries on disk u64 | entries u64 |
//                     directory size u64 | directory offset u64
//   zip64 locator  := sig 0x07064B50 u32 | disk 0 u32 | zip64 end offset u64 | disks 1 u32
// Offsets and sizes stay 32-bit: an archive whose end would lie beyond 4,294,967,295 bytes is
// refused before it is returned.
import { utf8Bytes } from "../../encoding/base64";
import { abortError, sleep } from "../../lib/async";
import { bundleCrc32, crcOfFile } from "./bundleCrc32";
import { BUNDLE_MANIFEST_ENTRY, bundleEntryName, bundleFileName } from "./bundleNames";

export const MAX_ARCHIVE_BYTES = 4_294_967_295;
export const ZIP_MEDIA_TYPE = "application/zip";

const LOCAL_HEADER_BYTES = 30;
const CENTRAL_HEADER_BYTES = 46;
const END_RECORD_BYTES = 22;
const ZIP64_END_RECORD_BYTES = 56;
const ZIP64_LOCATOR_BYTES = 20;
const MAX_ENTRY_COUNT_FIELD = 0xffff;
const MAX_NAME_BYTES = 0xffff;
const UTF8_NAMES = 0x0800;

export class BundleTooLargeError extends Error {
  constructor() {
    super("bundle would exceed the 4 GiB zip limit; upload the files one by one");
    this.name = "BundleTooLargeError";
  }
}

// A file of the bundle: its bytes and the name the user knows it by.
export type BundleFile = Blob & { readonly name: string };

export interface ZipEntry {
  nameBytes: Uint8Array;
  crc: number;
  size: number;
  offset: number;
  time: number;
  date: number;
}

export interface BundleManifestFile {
  name: string;
  entry: string;
  size: number;
  crc32: number;
}

export interface BuiltBundle {
  blob: Blob;
  fileName: string;
  manifestJson: string;
  entries: BundleManifestFile[];
}

export interface BuildBundleOptions {
  // Milliseconds since 1970; now when not given.
  stamp?: number;
  signal?: AbortSignal;
  onProgress?: (done: number, total: number) => void;
}

// The MS-DOS time and date of a moment in local time; years before 1980 count as 1980.
export function dosDateTime(date: Date): { time: number; date: number } {
  const year = Math.max(1980, date.getFullYear());
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | Math.floor(date.getSeconds() / 2),
    date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

function checkedNameLength(entry: ZipEntry): number {
  if (entry.nameBytes.length > MAX_NAME_BYTES) throw new Error("zip entry name is longer than 65,535 bytes");
  return entry.nameBytes.length;
}

export function localHeader(entry: ZipEntry): Uint8Array<ArrayBuffer> {
  const n = checkedNameLength(entry);
  const out = new Uint8Array(LOCAL_HEADER_BYTES + n);
  const v = new DataView(out.buffer);
  v.setUint32(0, 0x04034b50, true);
  v.setUint16(4, 20, true);
  v.setUint16(6, UTF8_NAMES, true);
  v.setUint16(8, 0, true);
  v.setUint16(10, entry.time, true);
  v.setUint16(12, entry.date, true);
  v.setUint32(14, entry.crc >>> 0, true);
  v.setUint32(18, entry.size, true);
  v.setUint32(22, entry.size, true);
  v.setUint16(26, n, true);
  v.setUint16(28, 0, true);
  out.set(entry.nameBytes, LOCAL_HEADER_BYTES);
  return out;
}

export function centralHeader(entry: ZipEntry): Uint8Array<ArrayBuffer> {
  const n = checkedNameLength(entry);
  const out = new Uint8Array(CENTRAL_HEADER_BYTES + n);
  const v = new DataView(out.buffer);
  v.setUint32(0, 0x02014b50, true);
  v.setUint16(4, 20, true);
  v.setUint16(6, 20, true);
  v.setUint16(8, UTF8_NAMES, true);
  v.setUint16(10, 0, true);
  v.setUint16(12, entry.time, true);
  v.setUint16(14, entry.date, true);
  v.setUint32(16, entry.crc >>> 0, true);
  v.setUint32(20, entry.size, true);
  v.setUint32(24, entry.size, true);
  v.setUint16(28, n, true);
  // Extra and comment lengths, disk number and both attribute fields stay 0.
  v.setUint32(42, entry.offset, true);
  out.set(entry.nameBytes, CENTRAL_HEADER_BYTES);
  return out;
}

// The records after the central directory: the ZIP64 end record and locator when the entry
// count does not fit 16 bits, then the end record.
export function endRecords(count: number, directorySize: number, directoryOffset: number): Uint8Array<ArrayBuffer> {
  const zip64 = count >= MAX_ENTRY_COUNT_FIELD;
  const extra = zip64 ? ZIP64_END_RECORD_BYTES + ZIP64_LOCATOR_BYTES : 0;
  const out = new Uint8Array(extra + END_RECORD_BYTES);
  const v = new DataView(out.buffer);
  if (zip64) {
    const zip64Offset = BigInt(directoryOffset + directorySize);
    v.setUint32(0, 0x06064b50, true);
    v.setBigUint64(4, BigInt(ZIP64_END_RECORD_BYTES - 12), true);
    v.setUint16(12, 45, true);
    v.setUint16(14, 45, true);
    v.setBigUint64(24, BigInt(count), true);
    v.setBigUint64(32, BigInt(count), true);
    v.setBigUint64(40, BigInt(directorySize), true);
    v.setBigUint64(48, BigInt(directoryOffset), true);
    v.setUint32(56, 0x07064b50, true);
    v.setBigUint64(64, zip64Offset, true);
    v.setUint32(72, 1, true);
  }
  const e = extra;
  const shown = Math.min(count, MAX_ENTRY_COUNT_FIELD);
  v.setUint32(e, 0x06054b50, true);
  v.setUint16(e + 8, shown, true);
  v.setUint16(e + 10, shown, true);
  v.setUint32(e + 12, directorySize, true);
  v.setUint32(e + 16, directoryOffset, true);
  return out;
}

const FILES_PER_TURN = 256;

export async function buildBundle(files: readonly BundleFile[], options: BuildBundleOptions = {}): Promise<BuiltBundle> {
  if (files.length === 0) throw new Error("bundle needs at least one file");
  const stamp = options.stamp ?? Date.now();
  const { time, date } = dosDateTime(new Date(stamp));
  const parts: BlobPart[] = [];
  const entries: ZipEntry[] = [];
  let offset = 0;
  // Checks the size before anything is read or appended that a ZIP reader could not address.
  const reserve = (nameBytes: Uint8Array, size: number): ZipEntry => {
    const entry: ZipEntry = { nameBytes, crc: 0, size, offset, time, date };
    if (offset + LOCAL_HEADER_BYTES + nameBytes.length + size > MAX_ARCHIVE_BYTES) throw new BundleTooLargeError();
    return entry;
  };
  const append = (entry: ZipEntry, body: BlobPart) => {
    const header = localHeader(entry);
    parts.push(header, body);
    entries.push(entry);
    offset += header.length + entry.size;
  };

  const listed: BundleManifestFile[] = [];
  for (let i = 0; i < files.length; i++) {
    // Small files are read without a turn of the event loop between them: give one now and then,
    // so that a bundle of tens of thousands of them leaves the page responsive meanwhile.
    if (i > 0 && i % FILES_PER_TURN === 0) await sleep(0);
    if (options.signal?.aborted) throw abortError("aborted");
    const file = files[i]!;
    const name = bundleEntryName(i + 1, file.name);
    const entry = reserve(utf8Bytes(name), file.size);
    entry.crc = await crcOfFile(file, options.signal);
    append(entry, file);
    listed.push({ name: file.name, entry: name, size: file.size, crc32: entry.crc });
    options.onProgress?.(i + 1, files.length);
  }

  const manifestJson = JSON.stringify({ version: 1, files: listed });
  const manifestBytes = utf8Bytes(manifestJson);
  const manifest = reserve(utf8Bytes(BUNDLE_MANIFEST_ENTRY), manifestBytes.length);
  manifest.crc = bundleCrc32(manifestBytes);
  append(manifest, manifestBytes);

  const directoryOffset = offset;
  let directorySize = 0;
  for (const entry of entries) {
    const header = centralHeader(entry);
    parts.push(header);
    directorySize += header.length;
  }
  const tail = endRecords(entries.length, directorySize, directoryOffset);
  if (directoryOffset + directorySize + tail.length > MAX_ARCHIVE_BYTES) throw new BundleTooLargeError();
  parts.push(tail);
  return {
    blob: new Blob(parts, { type: ZIP_MEDIA_TYPE }),
    fileName: bundleFileName(files.length, stamp),
    manifestJson,
    entries: listed,
  };
}
