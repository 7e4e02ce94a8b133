import type { DesktopBridge } from "./bridge";
import { buildDesktopBridge, DIRECT_UPLOAD_PIECE, nativePathByFile, platformFromText, READS_AT_ONCE, SHARD_BODY_PIECE, SHARD_WRITE_PIECE } from "./bridge";
import type { ShellChannel } from "./channel";
import { base64ToBytes, bytesToBase64 } from "../encoding/base64";
import { BYTES_COMMANDS, COMMANDS } from "./commands";
import { createFakeShell, type FakeCall } from "./fake";
import { withInPlaceDecoder } from "../../test/inPlaceBase64";

const bytes = new Uint8Array([1, 2, 3, 250]);

// member, how it is called, the command it must send, the arguments it must send and, for a
// call with a raw body, that body.
const MEMBERS: [string, (b: DesktopBridge) => Promise<unknown>, string, Record<string, unknown>, Uint8Array?][] = [
  ["appArch", (b) => b.appArch(), "app_arch", {}],
  ["appVersion", (b) => b.appVersion(), "app_version", {}],
  ["packaged", (b) => b.packaged(), "app_packaged", {}],
  ["logError", (b) => b.logError({ kind: "x" }), "log_error", { payload: { kind: "x" } }],
  ["pickDirectory", (b) => b.pickDirectory("/d"), "pick_directory", { default_path: "/d" }],
  ["pickDirectory()", (b) => b.pickDirectory(), "pick_directory", { default_path: null }],
  ["pickFile", (b) => b.pickFile(null), "pick_file", { default_path: null }],
  ["miningStatus", (b) => b.miningStatus(), "mining_status", {}],
  ["networkDiagnostics", (b) => b.networkDiagnostics({ gatewayUrl: "g" }), "network_diagnostics", { input: { gatewayUrl: "g" } }],
  ["miningDataDirInfo", (b) => b.miningDataDirInfo({ dataDir: "d" }), "mining_data_dir_info", { input: { dataDir: "d" } }],
  ["startMining", (b) => b.startMining({ a: 1 }), "mining_start", { config: { a: 1 } }],
  ["stopMining", (b) => b.stopMining(), "mining_stop", {}],
  ["miningCleanupStatus", (b) => b.miningCleanupStatus(), "mining_cleanup_status", {}],
  ["startMiningCleanup", (b) => b.startMiningCleanup({ c: 2 }), "mining_start_cleanup", { config: { c: 2 } }],
  ["stopMiningCleanup", (b) => b.stopMiningCleanup(), "mining_stop_cleanup", {}],
  ["getDiskFreeSpace", (b) => b.getDiskFreeSpace(undefined), "disk_free_space", { dir_path: null }],
  ["safeStorageAvailable", (b) => b.safeStorageAvailable(), "safe_storage_available", {}],
  ["installUpdate", (b) => b.installUpdate("https://u", "ab"), "update_install", { url: "https://u", sha256: "ab" }],
  ["keyfileStatus", (b) => b.keyfileStatus(), "keyring_status", {}],
  ["keepState", (b) => b.keepState("{}"), "state_keep", { document: "{}" }],
  ["keptState", (b) => b.keptState(null), "state_kept", { unreadable: null }],
  ["unlockKeyfile", (b) => b.unlockKeyfile("1234"), "keyring_unlock", { pin: "1234" }],
  ["protectKeyfile", (b) => b.protectKeyfile("1234"), "keyring_protect", { pin: "1234" }],
  ["unprotectKeyfile", (b) => b.unprotectKeyfile(), "keyring_unprotect", {}],
  ["lockKeyfile", (b) => b.lockKeyfile(), "keyring_lock", {}],
  ["encryptSecret", (b) => b.encryptSecret("p"), "encrypt_secret", { plaintext: "p" }],
  ["decryptSecret", (b) => b.decryptSecret("v"), "decrypt_secret", { base64_value: "v" }],
  ["readClipboardText", (b) => b.readClipboardText(), "read_clipboard_text", {}],
  ["copySecret", (b) => b.copySecret("s"), "copy_secret", { text: "s", ttl_ms: null }],
  ["copySecret ttl", (b) => b.copySecret("s", 5000), "copy_secret", { text: "s", ttl_ms: 5000 }],
  ["unlockWallet", (b) => b.unlockWallet("0xa", "safe:c"), "signer_unlock", { address: "0xa", cipher: "safe:c" }],
  ["signDigest", (b) => b.signDigest("0xa", "00"), "signer_sign_digest", { address: "0xa", digest_hex: "00" }],
  ["walletPublicKey", (b) => b.walletPublicKey("0xa"), "signer_public_key", { address: "0xa" }],
  ["lockWallet", (b) => b.lockWallet("0xa"), "signer_lock", { address: "0xa" }],
  ["lockAllWallets", (b) => b.lockAllWallets(), "signer_lock_all", {}],
  ["walletEncryptionPublicKey", (b) => b.walletEncryptionPublicKey("0xa"), "signer_encryption_public_key", { address: "0xa" }],
  ["walletVaultKey", (b) => b.walletVaultKey("0xa", "https://c"), "signer_vault_key", { address: "0xa", chain_url: "https://c" }],
  ["legacyVaultKey", (b) => b.legacyVaultKey("0xa"), "signer_legacy_vault_key", { address: "0xa" }],
  ["ecdhSharedSecret", (b) => b.ecdhSharedSecret("0xa", "02ff"), "signer_ecdh_shared_secret", { address: "0xa", peer_public_key: "02ff" }],
  ["setBackdrop", (b) => b.setBackdrop("#000000"), "set_backdrop", { color: "#000000" }],
  ["setEvmGateways", (b) => b.setEvmGateways(["https://g.test/rpc"]), "proxy_evm_gateways", { gateways: ["https://g.test/rpc"] }],
  ["notify", (b) => b.notify({ title: "t", body: "b" }), "notify", { payload: { title: "t", body: "b" } }],
  ["downloads.start", (b) => b.downloads.start({ o: 1 }), "downloads_start", { options: { o: 1 } }],
  ["downloads.pause", (b) => b.downloads.pause("i"), "downloads_pause", { intent_id: "i" }],
  ["downloads.cancel", (b) => b.downloads.cancel("i"), "downloads_cancel", { intent_id: "i" }],
  ["downloads.status", (b) => b.downloads.status("i"), "downloads_status", { intent_id: "i" }],
  ["downloads.shardStart", (b) => b.downloads.shardStart({ s: 1 }), "downloads_shard_start", { options: { s: 1 } }],
  ["downloads.shardWrite", (b) => b.downloads.shardWrite("i", 3, [bytes]), "downloads_shard_write", { intent_id: "i", segment_index: 3, piece_offset: 0 }, bytes],
  ["downloads.shardFinish", (b) => b.downloads.shardFinish("i"), "downloads_shard_finish", { intent_id: "i" }],
  ["downloads.shardCancel", (b) => b.downloads.shardCancel("i"), "downloads_shard_cancel", { intent_id: "i" }],
  ["downloads.shardStatus", (b) => b.downloads.shardStatus("i"), "downloads_shard_status", { intent_id: "i" }],
  ["downloads.list", (b) => b.downloads.list(), "downloads_list", {}],
  ["downloads.active", (b) => b.downloads.active(), "downloads_active", {}],
  ["downloads.openFolder", (b) => b.downloads.openFolder(), "open_downloads_folder", {}],
  ["uploadDirect", (b) => b.uploadDirect({ p: 1 }), "uploads_direct", { payload: { p: 1 } }],
  ["uploadDirect with a small shard's bytes", (b) => b.uploadDirect({ p: 1, request_id: "r", data: bytes }), "uploads_direct", { payload: { p: 1, request_id: "r", data_base64: "AQID+g==" } }],
  ["cancelDirect", (b) => b.cancelDirect("r"), "uploads_direct_cancel", { request_id: "r" }],
  ["pickUploadFiles", (b) => b.pickUploadFiles(), "uploads_pick_files", {}],
  ["uploads.beginBundle", (b) => b.uploads.beginBundle("n"), "uploads_begin_bundle", { file_name: "n" }],
  ["uploads.appendBundle", (b) => b.uploads.appendBundle("/p", bytes), "uploads_append_bundle", { file_path: "/p", chunk_base64: "AQID+g==" }],
  ["uploads.stat", (b) => b.uploads.stat("/p"), "uploads_stat", { file_path: "/p" }],
  ["uploads.readRange", (b) => b.uploads.readRange("/p", 0, 4), "uploads_read_range", { file_path: "/p", offset: 0, length: 4 }],
  ["uploads.segmentHashes", (b) => b.uploads.segmentHashes("/p", 8, 4), "uploads_segment_hashes", { file_path: "/p", offset: 8, length: 4 }],
  ["uploads.remove", (b) => b.uploads.remove("/p"), "uploads_remove", { file_path: "/p" }],
];

// `body`: whether the channel sends raw bodies (as the shell's does) or only calls.
function setup(body = true) {
  const shell = createFakeShell();
  for (const command of Object.keys(COMMANDS) as (keyof typeof COMMANDS)[]) {
    shell.handle(command, () => (command === "uploads_read_range" ? "AQID+g==" : `answer of ${command}`));
  }
  // A channel without bodies answers no raw bytes either (as the shell's before its body route).
  const channel: ShellChannel = body ? shell.channel : { invoke: shell.channel.invoke, transformCallback: shell.channel.transformCallback };
  return { shell, bridge: buildDesktopBridge(channel, "Linux x86_64") };
}

// The bytes one shard write carried, as a body or as base64 text.
function pieceOf(call: FakeCall): Uint8Array {
  return call.body ?? base64ToBytes(String(call.args.data_base64));
}

// How a channel takes a segment's pieces: the largest piece, and how each call carries it.
const SHARD_WRITE_WAYS = [
  ["as raw bodies", true, SHARD_BODY_PIECE],
  ["as base64 text, where the channel sends no body", false, SHARD_WRITE_PIECE],
] as const;

describe("bridge members", () => {
  it.each(MEMBERS)("%s sends exactly its command and keys", async (_name, callMember, command, args, body) => {
    const { shell, bridge } = setup();
    await callMember(bridge);
    expect(shell.calls).toEqual([body ? { command, args, body } : { command, args }]);
  });

  it("reach every native command but the bridge's own two (getPathForFiles and uploadDirect's pieces are checked below)", () => {
    const reached = new Set([...MEMBERS.map((row) => row[2]), "uploads_direct_piece"]);
    const unreached = Object.keys(COMMANDS).filter((command) => !reached.has(command));
    expect(unreached.sort()).toEqual(["open_external", "proxy_evm", "uploads_allow_paths"]);
  });

  it.each([
    ["pickDirectory", null, ""],
    ["pickDirectory", "/chosen", "/chosen"],
    ["pickFile", null, ""],
  ] as const)("%s turns the answer %j into %j", async (member, answer, expected) => {
    const { shell, bridge } = setup();
    shell.handle(member === "pickFile" ? "pick_file" : "pick_directory", () => answer);
    await expect(bridge[member]()).resolves.toBe(expected);
  });

  it("passes a refused call on with the command's error text", async () => {
    const { shell, bridge } = setup();
    shell.handle("signer_sign_digest", () => {
      throw "wallet is locked";
    });
    await expect(bridge.signDigest("0xa", "00")).rejects.toBe("wallet is locked");
  });

  it("readClipboardText answers the empty text when the native side refuses", async () => {
    const { shell, bridge } = setup();
    shell.handle("read_clipboard_text", () => {
      throw "clipboard unavailable";
    });
    await expect(bridge.readClipboardText()).resolves.toBe("");
  });

  it.each(SHARD_WRITE_WAYS)("shardWrite sends a segment's parts %s in pieces of at most their size, in order, and answers the last piece's answer", async (_way, body, size) => {
    const { shell, bridge } = setup(body);
    let stored = 0;
    shell.handle("downloads_shard_write", ({ data_base64 }) => ({ stored: (stored += base64ToBytes(data_base64 ?? "").length) }));
    const segment = new Uint8Array(3 * size + 8).map((_, i) => i % 251);
    // A part of two pieces and a short one, a part shorter than a piece, then a whole piece.
    const parts = [segment.subarray(0, 2 * size + 5), segment.subarray(2 * size + 5, 2 * size + 8), segment.subarray(2 * size + 8)];
    await expect(bridge.downloads.shardWrite("i", 7, parts)).resolves.toEqual({ stored: segment.length });
    expect(shell.calls.map((c) => [c.args.segment_index, c.args.piece_offset])).toEqual([
      [7, 0],
      [7, size],
      [7, 2 * size],
      [7, 2 * size + 5],
      [7, 2 * size + 8],
    ]);
    expect(shell.calls.every((c) => (c.body !== undefined) === body && "data_base64" in c.args === !body)).toBe(true);
    const sent = shell.calls.map(pieceOf);
    expect(sent.map((piece) => piece.length)).toEqual([size, size, 5, 3, size]);
    const joined = new Uint8Array(segment.length);
    sent.reduce((at, piece) => (joined.set(piece, at), at + piece.length), 0);
    expect(joined.findIndex((b, i) => b !== segment[i])).toBe(-1);
  });

  it.each(SHARD_WRITE_WAYS)("shardWrite sends an empty segment %s as one empty piece", async (_way, body) => {
    const { shell, bridge } = setup(body);
    shell.handle("downloads_shard_write", () => ({ stored: true }));
    await expect(bridge.downloads.shardWrite("i", 0, [new Uint8Array(0)])).resolves.toEqual({ stored: true });
    expect(shell.calls.map((c) => [c.args.piece_offset, pieceOf(c).length])).toEqual([[0, 0]]);
  });

  it.each(SHARD_WRITE_WAYS)("shardWrite sending %s stops at a refused piece and passes its error on", async (_way, body, size) => {
    const { shell, bridge } = setup(body);
    shell.handle("downloads_shard_write", ({ piece_offset }) => {
      if (piece_offset === size) throw "No space left on device";
      return {};
    });
    await expect(bridge.downloads.shardWrite("i", 0, [new Uint8Array(3 * size)])).rejects.toBe("No space left on device");
    expect(shell.calls.map((c) => c.args.piece_offset)).toEqual([0, size]);
  });

  it.each(SHARD_WRITE_WAYS)("uploadDirect sends a larger shard's bytes %s in pieces under its request id, then the upload naming them", async (_way, body) => {
    const { shell, bridge } = setup(body);
    shell.handle("uploads_direct_piece", ({ piece_offset, data_base64 }) => ({ held: Number(piece_offset) + String(data_base64).length }));
    shell.handle("uploads_direct", () => ({ ok: true, receipt: {} }));
    const shard = new Uint8Array(2 * DIRECT_UPLOAD_PIECE + 7).map((_, i) => (i * 7) % 256);
    await expect(bridge.uploadDirect({ intent_id: "x", request_id: "r-9", data: shard })).resolves.toEqual({ ok: true, receipt: {} });
    const pieces = shell.calls.slice(0, -1);
    expect(pieces.every((c) => (c.body !== undefined) === body && "data_base64" in c.args === !body)).toBe(true);
    const textOf = (c: FakeCall) => (c.body ? bytesToBase64(c.body) : String(c.args.data_base64));
    expect(pieces.map((c) => [c.command, c.args.request_id, c.args.piece_offset])).toEqual([
      ["uploads_direct_piece", "r-9", 0],
      ["uploads_direct_piece", "r-9", (DIRECT_UPLOAD_PIECE / 3) * 4],
      ["uploads_direct_piece", "r-9", ((2 * DIRECT_UPLOAD_PIECE) / 3) * 4],
    ]);
    // The texts joined are the shard's base64, each piece at the length before it.
    const text = pieces.map(textOf).join("");
    const joined = base64ToBytes(text);
    expect(joined.length).toBe(shard.length);
    expect(joined.findIndex((b, i) => b !== shard[i])).toBe(-1);
    const lengths = pieces.map((c) => textOf(c).length);
    expect(pieces.map((c) => c.args.piece_offset)).toEqual(lengths.map((_, i) => lengths.slice(0, i).reduce((a, b) => a + b, 0)));
    expect(shell.calls.at(-1)).toEqual({ command: "uploads_direct", args: { payload: { intent_id: "x", request_id: "r-9", data_held: true } } });
  });

  it.each(SHARD_WRITE_WAYS)("uploadDirect sending %s stops at a refused piece, lets the pieces held go and passes its error on", async (_way, body) => {
    const { shell, bridge } = setup(body);
    shell.handle("uploads_direct_piece", ({ piece_offset }) => {
      if (Number(piece_offset) > 0) throw "piece at 2097152, expected 0";
      return { held: 0 };
    });
    await expect(bridge.uploadDirect({ request_id: "r", data: new Uint8Array(3 * DIRECT_UPLOAD_PIECE) })).rejects.toBe("piece at 2097152, expected 0");
    expect(shell.calls.map((c) => c.command)).toEqual(["uploads_direct_piece", "uploads_direct_piece", "uploads_direct_cancel"]);
    expect(shell.calls.at(-1)?.args).toEqual({ request_id: "r" });
  });

  it("uploadDirect passes a refused piece's error on even when letting the held pieces go fails", async () => {
    const { shell, bridge } = setup(true);
    shell.handle("uploads_direct_piece", () => {
      throw "the body route is busy";
    });
    shell.handle("uploads_direct_cancel", () => {
      throw "no such request";
    });
    await expect(bridge.uploadDirect({ request_id: "r", data: new Uint8Array(2 * DIRECT_UPLOAD_PIECE) })).rejects.toBe("the body route is busy");
    expect(shell.calls.map((c) => c.command)).toEqual(["uploads_direct_piece", "uploads_direct_cancel"]);
  });

  it.each([
    ["as raw bytes", true],
    ["as base64 text, where the channel answers no bytes", false],
  ])("readRange answers the bytes read %s", async (_way, body) => {
    const { shell, bridge } = setup(body);
    await expect(bridge.uploads.readRange("/p", 0, 4)).resolves.toEqual(bytes);
    expect(shell.calls).toEqual([{ command: "uploads_read_range", args: { file_path: "/p", offset: 0, length: 4 } }]);
  });

  it("readRange asks a channel that answers raw bytes for at most what one answer holds, and reads a few at a time", async () => {
    const { shell, bridge } = setup();
    const most = BYTES_COMMANDS.uploads_read_range;
    const asked: Array<() => void> = [];
    let under = 0;
    let mostUnder = 0;
    shell.handle("uploads_read_range", async ({ offset }) => {
      mostUnder = Math.max(mostUnder, ++under);
      await new Promise<void>((go) => asked.push(go));
      under--;
      return bytesToBase64(new Uint8Array([Number(offset) % 251]));
    });
    const reads = Array.from({ length: READS_AT_ONCE + 3 }, (_, i) => bridge.uploads.readRange("/p", i, 4 * most));
    await vi.waitFor(() => expect(asked.length).toBe(READS_AT_ONCE));
    while (asked.length > 0) {
      asked.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    }
    const answers = await Promise.all(reads);
    expect(answers.map((a) => Array.from(a))).toEqual(Array.from({ length: READS_AT_ONCE + 3 }, (_, i) => [i]));
    expect(mostUnder).toBe(READS_AT_ONCE);
    expect(shell.calls.map((c) => c.args.length)).toEqual(Array(READS_AT_ONCE + 3).fill(most));
    // A refused read passes its error on and leaves its turn to the next.
    shell.handle("uploads_read_range", () => {
      throw "upload source is not allowlisted";
    });
    await expect(bridge.uploads.readRange("/p", 0, 4)).rejects.toBe("upload source is not allowlisted");
    shell.handle("uploads_read_range", () => "AQID+g==");
    await expect(Promise.all(Array.from({ length: READS_AT_ONCE + 1 }, () => bridge.uploads.readRange("/p", 0, 4)))).resolves.toHaveLength(READS_AT_ONCE + 1);
  });

  // The body route keeps the reads beyond those it serves at once waiting for their turn, so a
  // refusal, even as busy (as many reads waiting as it keeps), is the read's answer at once.
  it.each([
    { name: "busy", error: "the body route is busy" },
    { name: "not allowlisted", error: "upload source is not allowlisted" },
  ])("readRange through the body route, refused as $name, answers the refusal asked once", async ({ error }) => {
    const { shell, bridge } = setup();
    let asked = 0;
    shell.handle("uploads_read_range", () => {
      asked++;
      throw error;
    });
    await expect(bridge.uploads.readRange("/p", 0, 4)).rejects.toBe(error);
    expect(asked).toBe(1);
  });

  it("readRange decodes base64 into the array it is given where the platform can, else answers bytes of its own", async () => {
    const { bridge } = setup(false);
    const into = withInPlaceDecoder(6);
    const read = await bridge.uploads.readRange("/p", 0, 4, into);
    expect(read).toEqual(bytes);
    expect(read.buffer).toBe(into.buffer);
    const plain = new Uint8Array(6);
    const own = await bridge.uploads.readRange("/p", 0, 4, plain);
    expect(own).toEqual(bytes);
    expect(own.buffer).not.toBe(plain.buffer);
    const short = await bridge.uploads.readRange("/p", 0, 4, withInPlaceDecoder(3));
    expect(short).toEqual(bytes);
  });

  it("readRange has a channel that answers raw bytes write them into the array it is given where they fit", async () => {
    const { bridge } = setup(true);
    const into = new Uint8Array(6).fill(0xee);
    const read = await bridge.uploads.readRange("/p", 0, 4, into);
    expect(read).toEqual(bytes);
    expect(read.buffer).toBe(into.buffer);
    expect(read.byteOffset).toBe(0);
    const short = new Uint8Array(3);
    const own = await bridge.uploads.readRange("/p", 0, 4, short);
    expect(own).toEqual(bytes);
    expect(own.buffer).not.toBe(short.buffer);
  });

  it("picked files carry their native paths, and only those are allowlisted", async () => {
    const { shell, bridge } = setup();
    shell.handle("uploads_pick_files", () => [
      { name: "a.txt", path: "/home/u/a.txt", size: 10 },
      { name: "b.bin", path: "/home/u/b.bin", size: 7_000_000_000 },
    ]);
    const picked = await bridge.pickUploadFiles();
    expect(picked.map((f) => [f.name, f.size, nativePathByFile.get(f)])).toEqual([
      ["a.txt", 10, "/home/u/a.txt"],
      ["b.bin", 7_000_000_000, "/home/u/b.bin"],
    ]);
    const dropped = new File(["x"], "c.txt");
    shell.calls.length = 0;
    shell.handle("uploads_allow_paths", () => {
      throw "refused";
    });
    await expect(bridge.uploads.getPathForFiles([...picked, dropped])).resolves.toEqual(["/home/u/a.txt", "/home/u/b.bin", ""]);
    expect(shell.calls).toEqual([{ command: "uploads_allow_paths", args: { file_paths: ["/home/u/a.txt", "/home/u/b.bin"] } }]);
  });

  it.each([
    ["MacIntel", "darwin"],
    ["macOS", "darwin"],
    ["Win32", "win32"],
    ["Linux x86_64", "linux"],
    ["windows", "linux"],
  ])("platform of %s is %s", (text, platform) => {
    expect(platformFromText(text)).toBe(platform);
  });

  it("event members hand the payload to the handler until unsubscribed", async () => {
    const { shell, bridge } = setup();
    const seen: unknown[] = [];
    const stop = bridge.onMiningStatus((payload) => seen.push(payload));
    await vi.waitFor(() => expect(shell.listenerCount("mining-status")).toBe(1));
    shell.emit("mining-status", { running: true });
    shell.emit("mining-log", "other event");
    stop();
    await vi.waitFor(() => expect(shell.listenerCount("mining-status")).toBe(0));
    shell.emit("mining-status", { running: false });
    expect(seen).toEqual([{ running: true }]);
    expect(shell.callbackCount()).toBe(0);
  });

  it("an unsubscribe before the listener is confirmed removes it once confirmed", async () => {
    const { shell, bridge } = setup();
    const stop = bridge.downloads.onProgress(() => {});
    stop();
    await vi.waitFor(() => expect(shell.calls.map((c) => c.command)).toContain("plugin:event|unlisten"));
    expect(shell.listenerCount("downloads:progress")).toBe(0);
  });
});
