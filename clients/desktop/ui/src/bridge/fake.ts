import { compressedPublicKey, isPrivateKeyText, normalizePrivateKey, privateKeyAddress, signDigestWithKey } from "../chain/tx/keys";
import { base64ToBytes, bytesToBase64, utf8Bytes, utf8Text } from "../encoding/base64";
import { bytesToHexString, hexStringToBytes } from "../encoding/hex";
import type { ShellChannel } from "./channel";
import type { ChannelCommand, CommandArgs, CommandName, EventName } from "./commands";
import { argumentError, BODY_COMMANDS, BYTES_COMMANDS, isBodyCommand, isBytesCommand, isChannelCommand } from "./commands";
import { fakeShellAsked } from "./fakeAsked";
import { createFakeFileStore, type FakeFileStore } from "./fakeFiles";
import type { FakeHandler, FakeHandlers } from "./fakeHandlers";

export type { FakeHandler, FakeHandlers } from "./fakeHandlers";

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
  // The raw body of a call through invokeWithBody.
  body?: Uint8Array;
}

// A shell channel that answers in the page itself: for tests, and for running the interface in
// an ordinary browser. It checks every call's arguments against the command table as the
// native dispatcher does, so a call the native side would refuse is refused here too.
export interface FakeShell {
  channel: ShellChannel;
  calls: FakeCall[];
  // Sends a native event to every page listener of that name.
  emit<E extends EventName>(event: E, payload: unknown): void;
  // Replaces the answer of one command.
  handle<C extends ChannelCommand>(command: C, handler: FakeHandler<C>): void;
  listenerCount(event: string): number;
  // Page functions the shell still holds.
  callbackCount(): number;
  // The file dialog's next answer and the files downloads saved.
  files: FakeFileStore;
}

// The fake secret store seals with an AES-GCM key that lives only in this page's memory, so
// whatever it seals is useless once the page is gone and nothing readable reaches storage.
function fakeSecretStore() {
  const key = crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
  return {
    async seal(plaintext: string): Promise<string> {
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, await key, utf8Bytes(plaintext)));
      const out = new Uint8Array(iv.length + sealed.length);
      out.set(iv);
      out.set(sealed, iv.length);
      return bytesToBase64(out);
    },
    async open(value: string): Promise<string> {
      const bytes = base64ToBytes(value);
      const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: bytes.slice(0, 12) }, await key, bytes.slice(12));
      return utf8Text(new Uint8Array(plain));
    },
  };
}

// The native PIN lock as this page's memory keeps it: the same answers and lock-out rule as the
// desktop's, the PIN compared in plain (nothing here outlives the page).
function fakeKeyring() {
  const k = { pin: null as string | null, unlocked: true, failures: 0, lockedUntil: 0 };
  const lockout = (failures: number) => (failures > 5 ? 30_000 * 2 ** Math.min(failures - 6, 12) : 0);
  return {
    status: () => ({ protected: k.pin !== null, unlocked: k.pin === null || k.unlocked, failures: k.failures, lockoutMs: Math.max(0, k.lockedUntil - Date.now()) }),
    unlock(pin: string | null) {
      if (k.pin === null) return true;
      const typed = (pin ?? "").trim();
      if (typed === "" || k.lockedUntil > Date.now()) return false;
      if (typed !== k.pin) {
        k.failures += 1;
        const ms = lockout(k.failures);
        k.lockedUntil = ms > 0 ? Date.now() + ms : 0;
        return false;
      }
      k.failures = 0;
      k.lockedUntil = 0;
      k.unlocked = true;
      return true;
    },
    protect(pin: string | null) {
      const typed = (pin ?? "").trim();
      if (typed.length < 4 || (k.pin !== null && !k.unlocked)) return false;
      k.pin = typed;
      k.unlocked = true;
      return true;
    },
    unprotect() {
      if (k.pin !== null && !k.unlocked) return false;
      k.pin = null;
      return true;
    },
    lock() {
      if (k.pin !== null) k.unlocked = false;
      return true;
    },
    locked: () => k.pin !== null && !k.unlocked,
  };
}

// The native signer in this page's memory: a sealed wallet key opened by the fake secret
// store, and digests signed with it (r ‖ s ‖ parity, low s) while the key file is open.
function fakeSigner(open: (sealed: string) => Promise<string>, locked: () => boolean) {
  const keys = new Map<string, string>();
  return {
    async unlock(address: string, cipher: string) {
      if (locked() || !cipher.startsWith("safe:")) return null;
      const key = (await open(cipher.slice(5)).catch(() => "")).trim();
      if (!isPrivateKeyText(key)) return null;
      const derived = privateKeyAddress(normalizePrivateKey(key));
      if (address.trim() !== "" && address.trim().toLowerCase() !== derived) return null;
      keys.set(derived, normalizePrivateKey(key));
      return { address: derived, compressedPublicKey: bytesToHexString(compressedPublicKey(key)) };
    },
    sign(address: string, digestHex: string) {
      if (locked()) throw "keyring_locked";
      const key = keys.get(address.trim().toLowerCase());
      if (!key) throw "wallet is locked";
      return bytesToHexString(signDigestWithKey(hexStringToBytes(digestHex.replace(/^0x/, "")), key));
    },
    clear: () => keys.clear(),
  };
}

function defaultHandlers(): FakeHandlers {
  const secrets = fakeSecretStore();
  const keyring = fakeKeyring();
  const signer = fakeSigner(
    (sealed) => secrets.open(sealed),
    () => keyring.locked(),
  );
  const idle = { running: false };
  // The kept copy of the page's state, in this page's memory.
  const kept = { document: null as string | null, savedAtUnix: 0 };
  return {
    app_version: () => "0.0.0-fake",
    app_arch: () => "x64",
    app_packaged: () => false,
    log_error: () => true,
    set_backdrop: () => true,
    copy_secret: () => true,
    read_clipboard_text: () => "",
    notify: () => true,
    open_external: () => true,
    open_downloads_folder: () => true,
    pick_directory: () => null,
    pick_file: () => null,
    update_install: () => {
      throw "update installation is not available in this window";
    },
    safe_storage_available: () => true,
    encrypt_secret: ({ plaintext }) => {
      if (keyring.locked()) throw "keyring_locked";
      return secrets.seal(plaintext);
    },
    decrypt_secret: ({ base64_value }) => {
      if (keyring.locked()) throw "keyring_locked";
      return secrets.open(base64_value);
    },
    keyring_status: () => keyring.status(),
    keyring_unlock: ({ pin }) => keyring.unlock(pin),
    keyring_protect: ({ pin }) => keyring.protect(pin),
    keyring_unprotect: () => keyring.unprotect(),
    keyring_lock: () => {
      signer.clear();
      return keyring.lock();
    },
    signer_unlock: ({ address, cipher }) => signer.unlock(address, cipher),
    signer_sign_digest: ({ address, digest_hex }) => signer.sign(address, digest_hex),
    signer_lock: () => true,
    signer_lock_all: () => {
      signer.clear();
      return true;
    },
    signer_public_key: () => null,
    signer_encryption_public_key: () => null,
    signer_vault_key: () => null,
    signer_legacy_vault_key: () => null,
    signer_ecdh_shared_secret: () => null,
    mining_status: () => idle,
    mining_cleanup_status: () => idle,
    mining_stop: () => idle,
    mining_stop_cleanup: () => idle,
    proxy_evm_gateways: () => true,
    disk_free_space: () => ({ freeBytes: 0, totalBytes: 0 }),
    uploads_pick_files: () => [],
    uploads_allow_paths: () => true,
    downloads_list: () => [],
    downloads_active: () => [],
    downloads_status: () => null,
    downloads_shard_status: () => null,
    state_keep: ({ document }) => {
      kept.document = document;
      kept.savedAtUnix = Math.floor(Date.now() / 1000);
      return null;
    },
    state_kept: () => ({ document: kept.document, generation: kept.document === null ? null : "current", savedAtUnix: kept.document === null ? null : kept.savedAtUnix, setAside: [] }),
    "plugin:deep-link|get_current": () => null,
  };
}

export function createFakeShell(overrides: FakeHandlers = {}): FakeShell {
  const files = createFakeFileStore();
  let emitEvent: (event: EventName, payload: unknown) => void = () => {};
  const handlers: Record<string, ((args: never) => unknown) | undefined> = {
    ...defaultHandlers(),
    ...files.handlers((event, payload) => emitEvent(event, payload)),
    ...overrides,
  };
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners = new Map<number, { event: string; callback: number }>();
  let nextCallback = 1;
  let nextListener = 1;
  const calls: FakeCall[] = [];

  handlers["plugin:event|listen"] = ((args: CommandArgs<"plugin:event|listen">) => {
    const id = nextListener++;
    listeners.set(id, { event: args.event, callback: args.handler });
    return id;
  }) as (args: never) => unknown;
  handlers["plugin:event|unlisten"] = ((args: CommandArgs<"plugin:event|unlisten">) => {
    listeners.delete(args.eventId);
    return null;
  }) as (args: never) => unknown;

  const channel: ShellChannel = {
    async invoke(command, args) {
      calls.push({ command, args });
      const refused = argumentError(command, args);
      if (refused !== null) throw refused;
      const handler = isChannelCommand(command) ? handlers[command] : undefined;
      if (!handler) throw `${command as CommandName} is not available in this window`;
      const answer = await handler(args as never);
      return answer === undefined ? null : answer;
    },
    // As the shell's body route: the bytes reach the command as the base64 argument its
    // handler reads through invoke.
    async invokeWithBody(command, args, body) {
      calls.push({ command, args, body: body.slice() });
      if (!isBodyCommand(command)) throw `Command ${command} takes no body`;
      const full = { ...args, [BODY_COMMANDS[command]]: bytesToBase64(body) };
      const refused = argumentError(command, full);
      if (refused !== null) throw refused;
      const handler = handlers[command];
      if (!handler) throw `${command} is not available in this window`;
      const answer = await handler(full as never);
      return answer === undefined ? null : answer;
    },
    // As the shell's body route: the command's answer, base64 text through invoke, reaches the
    // caller as its bytes (written into `into` where they fit); a read of more than the route
    // answers at once is refused.
    async invokeForBytes(command, args, into) {
      calls.push({ command, args });
      if (!isBytesCommand(command)) throw `Command ${command} takes no body`;
      const refused = argumentError(command, args);
      if (refused !== null) throw refused;
      const length = Number(args.length);
      if (length > BYTES_COMMANDS[command]) throw `an answer of ${length} bytes is over the route's ${BYTES_COMMANDS[command]}`;
      const handler = handlers[command];
      if (!handler) throw `${command} is not available in this window`;
      const bytes = base64ToBytes(String(await handler(args as never)));
      if (!into || bytes.length > into.length) return bytes;
      into.set(bytes);
      return into.subarray(0, bytes.length);
    },
    transformCallback(callback) {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };

  emitEvent = (event, payload) => {
    for (const [id, listener] of [...listeners]) {
      if (listener.event === event) callbacks.get(listener.callback)?.({ event, id, payload });
    }
  };
  return {
    channel,
    calls,
    files,
    emit: (event, payload) => emitEvent(event, payload),
    handle(command, handler) {
      handlers[command] = handler as (args: never) => unknown;
    },
    callbackCount() {
      return callbacks.size;
    },
    listenerCount(event) {
      return [...listeners.values()].filter((listener) => listener.event === event).length;
    },
  };
}

// In an ordinary browser, opened with "?bridge=fake" in its address, the page gets the fake
// shell so that the whole interface can run without the desktop client. Inside the real shell,
// or without the marker, nothing changes.
export function installFakeShellWhenAsked(win: Window = window): FakeShell | null {
  if (!fakeShellAsked(win)) return null;
  const shell = createFakeShell();
  win.__ZELK_IPC__ = shell.channel;
  return shell;
}
