import { base64ToBytes, bytesToBase64, utf8Bytes, utf8Text } from "../encoding/base64";
import type { ShellChannel } from "./channel";
import type { ChannelCommand, CommandArgs, CommandName, EventName } from "./commands";
import { argumentError, isChannelCommand } from "./commands";
import { createFakeFileStore, type FakeFileStore } from "./fakeFiles";
import type { FakeHandler, FakeHandlers } from "./fakeHandlers";

export type { FakeHandler, FakeHandlers } from "./fakeHandlers";

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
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

function defaultHandlers(): FakeHandlers {
  const secrets = fakeSecretStore();
  const idle = { running: false };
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
    pick_directory: () => null,
    pick_file: () => null,
    update_install: () => {
      throw "update installation is not available in this window";
    },
    safe_storage_available: () => true,
    encrypt_secret: ({ plaintext }) => secrets.seal(plaintext),
    decrypt_secret: ({ base64_value }) => secrets.open(base64_value),
    keyring_status: () => ({ protected: false, unlocked: true }),
    keyring_unlock: () => true,
    keyring_protect: () => false,
    keyring_unprotect: () => true,
    signer_lock: () => true,
    signer_lock_all: () => true,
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
  if (win.__ZELK_IPC__ !== undefined) return null;
  if (new URLSearchParams(win.location.search).get("bridge") !== "fake") return null;
  const shell = createFakeShell();
  win.__ZELK_IPC__ = shell.channel;
  return shell;
}
