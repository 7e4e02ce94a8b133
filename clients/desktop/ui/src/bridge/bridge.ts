import { base64Into, base64ToBytes, bytesToBase64 } from "../encoding/base64";
import type { ShellChannel } from "./channel";
import { invokeCommand, invokeCommandForBytes, invokeCommandWithBody } from "./channel";
import type { ChannelCommand, CommandArgs, EventName } from "./commands";
import { BYTES_COMMANDS } from "./commands";
import { subscribeDeepLinks } from "./deepLinks";
import type { Unsubscribe } from "./events";
import { onEvent } from "./events";

export type Handler<T = unknown> = (payload: T) => void;

// The most of a downloaded segment one native write takes as base64 text, and as raw bytes
// through a channel that sends them so (a whole data shard of the largest segment).
export const SHARD_WRITE_PIECE = 2 * 1024 * 1024;
export const SHARD_BODY_PIECE = 4 * 1024 * 1024;
// A shard given to uploadDirect as bytes (`data`) goes to the native side in pieces of this
// many bytes (1 MiB of text each), each piece's base64 a message of its own
// (uploads_direct_piece) before the upload itself names them ("data_held"): 3 divides it, so
// the pieces' texts join into the shard's.
export const DIRECT_UPLOAD_PIECE = 3 * 256 * 1024;
// Reads of upload sources under way at once where the channel answers them as raw bytes; the
// others wait their turn here. The shell's body route serves four at a time, counting each read
// until WebKit frees its answer, a moment after the page has read it, and keeps the reads beyond
// waiting for a turn, so none of these is refused for the ones before it.
export const READS_AT_ONCE = 3;

// Runs `work` once fewer than `most` works of the same queue are under way; the others wait
// their turn, in order.
function turnQueue(most: number): <T>(work: () => Promise<T>) => Promise<T> {
  let running = 0;
  const waiting: Array<() => void> = [];
  return async <T>(work: () => Promise<T>) => {
    if (running >= most) await new Promise<void>((turn) => waiting.push(turn));
    running++;
    try {
      return await work();
    } finally {
      running--;
      waiting.shift()?.();
    }
  };
}

export interface DownloadsBridge {
  start(options: unknown): Promise<unknown>;
  pause(intentId: string | null): Promise<unknown>;
  cancel(intentId: string | null): Promise<unknown>;
  status(intentId: string | null): Promise<unknown>;
  onProgress(handler: Handler): Unsubscribe;
  shardStart(options: unknown): Promise<unknown>;
  // The segment's bytes are its parts in order.
  shardWrite(intentId: string | null, segmentIndex: number | null, parts: readonly Uint8Array[]): Promise<unknown>;
  shardFinish(intentId: string | null): Promise<unknown>;
  shardCancel(intentId: string | null): Promise<unknown>;
  shardStatus(intentId: string | null): Promise<unknown>;
  list(): Promise<unknown>;
  active(): Promise<unknown>;
  onShardProgress(handler: Handler): Unsubscribe;
  // Opens the folder the native downloads are saved in; true when the system opened it.
  openFolder(): Promise<unknown>;
}

export interface UploadsBridge {
  getPathForFiles(files: readonly File[]): Promise<string[]>;
  beginBundle(fileName: string): Promise<unknown>;
  appendBundle(filePath: string, bytes: Uint8Array): Promise<unknown>;
  stat(filePath: string): Promise<unknown>;
  // The file's bytes from `offset`, at most `length` (fewer at the file's end, or where one read
  // answers less): when `into` is given and can hold them, they may be decoded straight into
  // it, and the answer is then a view of its start.
  readRange(filePath: string, offset: number, length: number, into?: Uint8Array): Promise<Uint8Array>;
  // The shard hashes of the public segment that is the file's `length` bytes from `offset`,
  // computed by the program where the file is.
  segmentHashes(filePath: string, offset: number, length: number): Promise<unknown>;
  remove(filePath: string): Promise<unknown>;
}

// The page's only way to the native side (`window.zelkDesktop`).
export interface DesktopBridge {
  readonly platform: "darwin" | "win32" | "linux";
  readonly arch: undefined;
  readonly version: string;
  appArch(): Promise<unknown>;
  appVersion(): Promise<unknown>;
  packaged(): Promise<unknown>;
  logError(payload: unknown): Promise<unknown>;
  pickDirectory(defaultPath?: string | null): Promise<string>;
  pickFile(defaultPath?: string | null): Promise<string>;
  miningStatus(): Promise<unknown>;
  networkDiagnostics(input: Record<string, unknown>): Promise<unknown>;
  miningDataDirInfo(input: unknown): Promise<unknown>;
  startMining(config: unknown): Promise<unknown>;
  stopMining(): Promise<unknown>;
  miningCleanupStatus(): Promise<unknown>;
  startMiningCleanup(config: unknown): Promise<unknown>;
  stopMiningCleanup(): Promise<unknown>;
  getDiskFreeSpace(dirPath?: string | null): Promise<unknown>;
  safeStorageAvailable(): Promise<unknown>;
  installUpdate(url: string, sha256: string): Promise<unknown>;
  keyfileStatus(): Promise<unknown>;
  unlockKeyfile(pin: string | null): Promise<unknown>;
  protectKeyfile(pin: string | null): Promise<unknown>;
  unprotectKeyfile(): Promise<unknown>;
  // Locks the key file again (when a PIN protects it) and wipes every unlocked wallet key.
  lockKeyfile(): Promise<unknown>;
  encryptSecret(plaintext: string): Promise<unknown>;
  decryptSecret(base64Value: string): Promise<unknown>;
  readClipboardText(): Promise<string>;
  copySecret(text: string, ttlMs?: number | null): Promise<unknown>;
  unlockWallet(address: string, cipher: string): Promise<unknown>;
  signDigest(address: string, digestHex: string): Promise<unknown>;
  walletPublicKey(address: string): Promise<unknown>;
  lockWallet(address: string): Promise<unknown>;
  lockAllWallets(): Promise<unknown>;
  walletEncryptionPublicKey(address: string): Promise<unknown>;
  walletVaultKey(address: string, chainUrl: string): Promise<unknown>;
  // Names every gateway the page's pool holds now, so that the native EVM fall-back may reach
  // them too (it always reaches the built-in ones).
  setEvmGateways(urls: readonly string[]): Promise<unknown>;
  legacyVaultKey(address: string): Promise<unknown>;
  ecdhSharedSecret(address: string, peerPublicKey: string): Promise<unknown>;
  setBackdrop(color: string): Promise<unknown>;
  notify(payload: unknown): Promise<unknown>;
  onNotificationNavigate(handler: Handler): Unsubscribe;
  onDeepLink(handler: Handler<string>): Unsubscribe;
  onMiningLog(handler: Handler): Unsubscribe;
  onMiningStatus(handler: Handler): Unsubscribe;
  onMiningCleanupStatus(handler: Handler): Unsubscribe;
  downloads: DownloadsBridge;
  // `payload` goes as uploads_direct's; a Uint8Array `data` in it is the shard, sent as its
  // "data_base64" or, when larger than a piece, in pieces under its `request_id`.
  uploadDirect(payload: unknown): Promise<unknown>;
  cancelDirect(requestId: string | null): Promise<unknown>;
  pickUploadFiles(): Promise<File[]>;
  uploads: UploadsBridge;
  // The copy of the page's stored state the native side keeps (the page seals its secrets
  // before it hands a document over).
  keepState(document: string): Promise<unknown>;
  // The kept copy at start; `unreadable` is what the page's storage held and could not read,
  // which the native side keeps aside.
  keptState(unreadable: string | null): Promise<unknown>;
}

// The bridge's `version` member: names the kind of shell; nothing reads it.
export const BRIDGE_VERSION_MARKER = "zelk-webkitgtk-shell";

// The property a picked file carries with its native path.
export const NATIVE_PATH_PROPERTY = "__zelkPath";

// Native paths of the files picked through the native picker; entries vanish with their files.
export const nativePathByFile = new WeakMap<File, string>();

export function platformFromText(text: string): DesktopBridge["platform"] {
  if (/mac/i.test(text)) return "darwin";
  if (text.includes("Win")) return "win32";
  return "linux";
}

interface PickedFile {
  name?: unknown;
  path?: unknown;
  size?: unknown;
}

function pickedFile(entry: PickedFile): File {
  const file = new File([], String(entry.name ?? ""), { type: "" });
  const size = typeof entry.size === "number" ? entry.size : 0;
  const path = String(entry.path ?? "");
  Object.defineProperty(file, "size", { value: size, configurable: true });
  Object.defineProperty(file, NATIVE_PATH_PROPERTY, { value: path, configurable: true });
  nativePathByFile.set(file, path);
  return file;
}

// Builds the bridge over a shell channel. The real shell's channel and the fake one used by
// tests and plain browsers both go through here, so the two cannot differ in what they send.
export function buildDesktopBridge(channel: ShellChannel, platformText: string): DesktopBridge {
  const call = <C extends ChannelCommand>(command: C, args: CommandArgs<C>) => invokeCommand(channel, command, args);
  const listen = (name: EventName) => (handler: Handler) => onEvent(channel, name, handler);
  const emptyOnNull = (answer: unknown) => (answer === null || answer === undefined ? "" : String(answer));

  const downloads: DownloadsBridge = {
    start: (options) => call("downloads_start", { options }),
    pause: (id) => call("downloads_pause", { intent_id: id }),
    cancel: (id) => call("downloads_cancel", { intent_id: id }),
    status: (id) => call("downloads_status", { intent_id: id }),
    onProgress: listen("downloads:progress"),
    shardStart: (options) => call("downloads_shard_start", { options }),
    // In pieces, each within one of the segment's parts, so neither side holds a whole segment
    // at once: as raw bytes of at most SHARD_BODY_PIECE where the channel sends a body, else as
    // base64 texts of at most SHARD_WRITE_PIECE bytes. The last piece's answer says the segment
    // is stored. An empty segment is one empty piece.
    shardWrite: async (id, index, parts) => {
      const withBody = channel.invokeWithBody ? { invokeWithBody: channel.invokeWithBody.bind(channel) } : null;
      const pieceSize = withBody ? SHARD_BODY_PIECE : SHARD_WRITE_PIECE;
      const send = (at: number, piece: Uint8Array) =>
        withBody
          ? invokeCommandWithBody(withBody, "downloads_shard_write", { intent_id: id, segment_index: index, piece_offset: at }, piece)
          : call("downloads_shard_write", { intent_id: id, segment_index: index, piece_offset: at, data_base64: bytesToBase64(piece) });
      let answer: unknown = null;
      let at = 0;
      for (const part of parts) {
        for (let from = 0; from < part.length; from += pieceSize) {
          const piece = part.subarray(from, from + pieceSize);
          answer = await send(at, piece);
          at += piece.length;
        }
      }
      return at === 0 ? send(0, new Uint8Array(0)) : answer;
    },
    shardFinish: (id) => call("downloads_shard_finish", { intent_id: id }),
    shardCancel: (id) => call("downloads_shard_cancel", { intent_id: id }),
    shardStatus: (id) => call("downloads_shard_status", { intent_id: id }),
    list: () => call("downloads_list", {}),
    active: () => call("downloads_active", {}),
    onShardProgress: listen("downloads:shardProgress"),
    openFolder: () => call("open_downloads_folder", {}),
  };

  // Where the channel answers raw bytes, a read comes as its bytes (at most what the route
  // answers at once, written into `into` where they fit), a few reads at a time; else as base64
  // text.
  const forBytes = channel.invokeForBytes ? { invokeForBytes: channel.invokeForBytes.bind(channel) } : null;
  const readTurn = turnQueue(READS_AT_ONCE);
  const uploads: UploadsBridge = {
    async getPathForFiles(files) {
      const paths = files.map((file) => nativePathByFile.get(file) ?? "");
      const known = paths.filter((path) => path !== "");
      if (known.length > 0) {
        await call("uploads_allow_paths", { file_paths: known }).catch(() => {});
      }
      return paths;
    },
    beginBundle: (fileName) => call("uploads_begin_bundle", { file_name: fileName }),
    appendBundle: (filePath, bytes) => call("uploads_append_bundle", { file_path: filePath, chunk_base64: bytesToBase64(bytes) }),
    stat: (filePath) => call("uploads_stat", { file_path: filePath }),
    readRange: async (filePath, offset, length, into) => {
      if (forBytes) {
        const most = Math.min(length, BYTES_COMMANDS.uploads_read_range);
        return readTurn(() => invokeCommandForBytes(forBytes, "uploads_read_range", { file_path: filePath, offset, length: most }, into));
      }
      const text = String((await call("uploads_read_range", { file_path: filePath, offset, length })) ?? "");
      const written = into ? base64Into(text, into) : null;
      return written !== null ? into!.subarray(0, written) : base64ToBytes(text);
    },
    segmentHashes: (filePath, offset, length) => call("uploads_segment_hashes", { file_path: filePath, offset, length }),
    remove: (filePath) => call("uploads_remove", { file_path: filePath }),
  };

  return {
    platform: platformFromText(platformText),
    arch: undefined,
    version: BRIDGE_VERSION_MARKER,
    appArch: () => call("app_arch", {}),
    appVersion: () => call("app_version", {}),
    packaged: () => call("app_packaged", {}),
    logError: (payload) => call("log_error", { payload }),
    pickDirectory: async (d) => emptyOnNull(await call("pick_directory", { default_path: d ?? null })),
    pickFile: async (d) => emptyOnNull(await call("pick_file", { default_path: d ?? null })),
    miningStatus: () => call("mining_status", {}),
    networkDiagnostics: (input) => call("network_diagnostics", { input }),
    miningDataDirInfo: (input) => call("mining_data_dir_info", { input }),
    startMining: (config) => call("mining_start", { config }),
    stopMining: () => call("mining_stop", {}),
    miningCleanupStatus: () => call("mining_cleanup_status", {}),
    startMiningCleanup: (config) => call("mining_start_cleanup", { config }),
    stopMiningCleanup: () => call("mining_stop_cleanup", {}),
    getDiskFreeSpace: (d) => call("disk_free_space", { dir_path: d ?? null }),
    safeStorageAvailable: () => call("safe_storage_available", {}),
    installUpdate: (url, sha256) => call("update_install", { url, sha256 }),
    keyfileStatus: () => call("keyring_status", {}),
    unlockKeyfile: (pin) => call("keyring_unlock", { pin }),
    protectKeyfile: (pin) => call("keyring_protect", { pin }),
    unprotectKeyfile: () => call("keyring_unprotect", {}),
    lockKeyfile: () => call("keyring_lock", {}),
    encryptSecret: (plaintext) => call("encrypt_secret", { plaintext }),
    decryptSecret: (value) => call("decrypt_secret", { base64_value: value }),
    readClipboardText: () =>
      call("read_clipboard_text", {}).then(
        (text) => (typeof text === "string" ? text : ""),
        () => "",
      ),
    copySecret: (text, ttlMs) => call("copy_secret", { text, ttl_ms: ttlMs ?? null }),
    unlockWallet: (address, cipher) => call("signer_unlock", { address, cipher }),
    signDigest: (address, digestHex) => call("signer_sign_digest", { address, digest_hex: digestHex }),
    walletPublicKey: (address) => call("signer_public_key", { address }),
    lockWallet: (address) => call("signer_lock", { address }),
    lockAllWallets: () => call("signer_lock_all", {}),
    walletEncryptionPublicKey: (address) => call("signer_encryption_public_key", { address }),
    walletVaultKey: (address, chainUrl) => call("signer_vault_key", { address, chain_url: chainUrl }),
    setEvmGateways: (urls) => call("proxy_evm_gateways", { gateways: [...urls] }),
    legacyVaultKey: (address) => call("signer_legacy_vault_key", { address }),
    ecdhSharedSecret: (address, key) => call("signer_ecdh_shared_secret", { address, peer_public_key: key }),
    setBackdrop: (color) => call("set_backdrop", { color }),
    notify: (payload) => call("notify", { payload }),
    onNotificationNavigate: listen("notification:navigate"),
    onDeepLink: (handler) =>
      subscribeDeepLinks({
        onUrl: (links) => links.forEach((link) => handler(link)),
        onEvent: (single) => onEvent(channel, "deep-link", (payload) => single(String(payload))),
        openUrl: async (many) => onEvent(channel, "deep-link://new-url", (payload) => many(Array.isArray(payload) ? payload.map(String) : [])),
        getCurrent: async () => {
          const links = await call("plugin:deep-link|get_current", {});
          return Array.isArray(links) ? links.map(String) : null;
        },
      }),
    onMiningLog: listen("mining-log"),
    onMiningStatus: listen("mining-status"),
    onMiningCleanupStatus: listen("mining-cleanup-status"),
    downloads,
    uploadDirect: async (payload) => {
      const { data, ...rest } = (payload ?? {}) as { data?: unknown; request_id?: unknown };
      if (!(data instanceof Uint8Array)) return call("uploads_direct", { payload });
      const id = typeof rest.request_id === "string" ? rest.request_id : "";
      if (data.length <= DIRECT_UPLOAD_PIECE || id === "") return call("uploads_direct", { payload: { ...rest, data_base64: bytesToBase64(data) } });
      // Where the channel sends a body, each piece goes as its bytes (the native side holds
      // the same text); the offsets are the text's either way.
      const withBody = channel.invokeWithBody ? { invokeWithBody: channel.invokeWithBody.bind(channel) } : null;
      try {
        for (let at = 0; at < data.length; at += DIRECT_UPLOAD_PIECE) {
          const piece = data.subarray(at, at + DIRECT_UPLOAD_PIECE);
          const textAt = (at / 3) * 4;
          if (withBody) await invokeCommandWithBody(withBody, "uploads_direct_piece", { request_id: id, piece_offset: textAt }, piece);
          else await call("uploads_direct_piece", { request_id: id, piece_offset: textAt, data_base64: bytesToBase64(piece) });
        }
      } catch (error) {
        // The pieces already handed over would stay held by the program (the shards it holds
        // are few) until some later upload's pieces push them out: they are let go at once.
        await call("uploads_direct_cancel", { request_id: id }).catch(() => undefined);
        throw error;
      }
      return call("uploads_direct", { payload: { ...rest, data_held: true } });
    },
    cancelDirect: (id) => call("uploads_direct_cancel", { request_id: id }),
    pickUploadFiles: async () => {
      const answer = await call("uploads_pick_files", {});
      return (Array.isArray(answer) ? answer : []).map((entry) => pickedFile((entry ?? {}) as PickedFile));
    },
    uploads,
    keepState: (document) => call("state_keep", { document }),
    keptState: (unreadable) => call("state_kept", { unreadable }),
  };
}
