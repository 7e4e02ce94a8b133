// The native command table: every command the desktop shell answers, with the snake_case
// keys of its JSON arguments and their kinds as the native dispatcher reads them. The real
// bridge, the fake shell and every caller take command names and argument shapes from here.

// How the native side reads one argument:
//  text          a string; missing or null is refused
//  textOrNull    a string, or null / missing for absent
//  integer       a non-negative whole number below 2^64; missing or null is refused
//  integerOrNull such a number, or null / missing for absent
//  texts         an array of strings; missing or null is refused
//  json          any JSON value, null included; a missing key is refused
//  object        a JSON object read by its members' own names; a missing key is refused
export type ArgKind = "text" | "textOrNull" | "integer" | "integerOrNull" | "texts" | "json" | "object";

export const COMMANDS = {
  app_version: {},
  app_arch: {},
  app_packaged: {},
  log_error: { payload: "json" },
  set_backdrop: { color: "text" },
  copy_secret: { text: "text", ttl_ms: "integerOrNull" },
  read_clipboard_text: {},
  notify: { payload: "json" },
  open_external: { url: "text" },
  open_downloads_folder: {},
  pick_directory: { default_path: "textOrNull" },
  pick_file: { default_path: "textOrNull" },
  update_install: { url: "text", sha256: "text" },
  safe_storage_available: {},
  encrypt_secret: { plaintext: "text" },
  decrypt_secret: { base64_value: "text" },
  keyring_status: {},
  keyring_unlock: { pin: "textOrNull" },
  keyring_protect: { pin: "textOrNull" },
  keyring_unprotect: {},
  keyring_lock: {},
  signer_unlock: { address: "text", cipher: "text" },
  signer_sign_digest: { address: "text", digest_hex: "text" },
  signer_public_key: { address: "text" },
  signer_encryption_public_key: { address: "text" },
  signer_vault_key: { address: "text", chain_url: "text" },
  signer_legacy_vault_key: { address: "text" },
  signer_ecdh_shared_secret: { address: "text", peer_public_key: "text" },
  signer_lock: { address: "text" },
  signer_lock_all: {},
  proxy_evm: { payload: "json" },
  proxy_evm_gateways: { gateways: "texts" },
  network_diagnostics: { input: "object" },
  mining_start: { config: "json" },
  mining_start_cleanup: { config: "json" },
  mining_status: {},
  mining_stop: {},
  mining_cleanup_status: {},
  mining_stop_cleanup: {},
  mining_data_dir_info: { input: "json" },
  disk_free_space: { dir_path: "textOrNull" },
  uploads_pick_files: {},
  uploads_direct: { payload: "json" },
  uploads_direct_piece: { request_id: "text", piece_offset: "integer", data_base64: "text" },
  uploads_direct_cancel: { request_id: "textOrNull" },
  uploads_begin_bundle: { file_name: "text" },
  uploads_append_bundle: { file_path: "text", chunk_base64: "text" },
  uploads_stat: { file_path: "text" },
  uploads_read_range: { file_path: "text", offset: "integer", length: "integer" },
  uploads_segment_hashes: { file_path: "text", offset: "integer", length: "integer" },
  uploads_allow_paths: { file_paths: "texts" },
  uploads_remove: { file_path: "text" },
  downloads_start: { options: "json" },
  downloads_pause: { intent_id: "textOrNull" },
  downloads_cancel: { intent_id: "textOrNull" },
  downloads_status: { intent_id: "textOrNull" },
  downloads_list: {},
  downloads_active: {},
  downloads_shard_start: { options: "json" },
  downloads_shard_write: { intent_id: "textOrNull", segment_index: "integerOrNull", piece_offset: "integerOrNull", data_base64: "textOrNull" },
  downloads_shard_finish: { intent_id: "textOrNull" },
  downloads_shard_cancel: { intent_id: "textOrNull" },
  downloads_shard_status: { intent_id: "textOrNull" },
  state_keep: { document: "text" },
  state_kept: { unreadable: "textOrNull" },
} as const satisfies Record<string, Record<string, ArgKind>>;

// Commands of the shell's own plugins, sent through the same channel but answered by the
// shell itself rather than by the native dispatcher.
export const SHELL_COMMANDS = {
  "plugin:event|listen": { event: "text", target: "object", handler: "integer" },
  "plugin:event|unlisten": { event: "text", eventId: "integer" },
  "plugin:deep-link|get_current": {},
} as const satisfies Record<string, Record<string, ArgKind>>;

// Native events the page subscribes to, with the form of their payloads.
export interface EventPayloads {
  "notification:navigate": string;
  "deep-link": string;
  "deep-link://new-url": string[];
  "mining-log": unknown;
  "mining-status": unknown;
  "mining-cleanup-status": unknown;
  "downloads:progress": unknown;
  "downloads:shardProgress": unknown;
}
export type EventName = keyof EventPayloads;
export const EVENT_NAMES: readonly EventName[] = [
  "notification:navigate",
  "deep-link",
  "deep-link://new-url",
  "mining-log",
  "mining-status",
  "mining-cleanup-status",
  "downloads:progress",
  "downloads:shardProgress",
];

type AllCommands = typeof COMMANDS & typeof SHELL_COMMANDS;
export type CommandName = keyof typeof COMMANDS;
export type ChannelCommand = keyof AllCommands;

interface ArgTypes {
  text: string;
  textOrNull: string | null;
  integer: number;
  integerOrNull: number | null;
  texts: string[];
  json: unknown;
  object: Record<string, unknown>;
}

// The argument object of a command, typed from the table.
export type CommandArgs<C extends ChannelCommand> = {
  -readonly [K in keyof AllCommands[C]]: AllCommands[C][K] extends ArgKind ? ArgTypes[AllCommands[C][K]] : never;
};

// The commands that may take their bulk as raw bytes (ShellChannel.invokeWithBody), each with
// the argument that carries the same bytes as base64 through the channel's invoke.
export const BODY_COMMANDS = { downloads_shard_write: "data_base64", uploads_direct_piece: "data_base64" } as const satisfies Partial<Record<CommandName, string>>;
export type BodyCommand = keyof typeof BODY_COMMANDS;
export type BodyCommandArgs<C extends BodyCommand> = Omit<CommandArgs<C>, (typeof BODY_COMMANDS)[C]>;

export function isBodyCommand(name: string): name is BodyCommand {
  return Object.prototype.hasOwnProperty.call(BODY_COMMANDS, name);
}

// The commands that may answer raw bytes (ShellChannel.invokeForBytes), each with its most bytes
// in one answer; through the channel's invoke they answer the same bytes as base64 text.
export const BYTES_COMMANDS = { uploads_read_range: 8 * 1024 * 1024 } as const satisfies Partial<Record<CommandName, number>>;
export type BytesCommand = keyof typeof BYTES_COMMANDS;

export function isBytesCommand(name: string): name is BytesCommand {
  return Object.prototype.hasOwnProperty.call(BYTES_COMMANDS, name);
}

const ALL: Record<string, Record<string, ArgKind>> = { ...COMMANDS, ...SHELL_COMMANDS };

export function isChannelCommand(name: string): name is ChannelCommand {
  return Object.prototype.hasOwnProperty.call(ALL, name);
}

export function commandArgKinds(name: ChannelCommand): Readonly<Record<string, ArgKind>> {
  return ALL[name] ?? {};
}

function describe(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "sequence";
  switch (typeof value) {
    case "string":
      return `string ${JSON.stringify(value)}`;
    case "number":
      return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
    case "boolean":
      return `boolean \`${value}\``;
    case "object":
      return "map";
    default:
      return typeof value;
  }
}

const EXPECTED: Record<ArgKind, string> = {
  text: "a string",
  textOrNull: "a string",
  integer: "u64",
  integerOrNull: "u64",
  texts: "a sequence",
  json: "any valid JSON value",
  object: "a map",
};

function kindProblem(kind: ArgKind, value: unknown): string | null {
  const nullable = kind === "textOrNull" || kind === "integerOrNull";
  if (value === null && nullable) return null;
  switch (kind) {
    case "text":
    case "textOrNull":
      return typeof value === "string" ? null : `invalid type: ${describe(value)}, expected ${EXPECTED[kind]}`;
    case "integer":
    case "integerOrNull":
      if (typeof value !== "number") return `invalid type: ${describe(value)}, expected ${EXPECTED[kind]}`;
      return Number.isInteger(value) && value >= 0 && value <= Number.MAX_SAFE_INTEGER ? null : `invalid value: ${describe(value)}, expected ${EXPECTED[kind]}`;
    case "texts":
      if (!Array.isArray(value)) return `invalid type: ${describe(value)}, expected ${EXPECTED[kind]}`;
      for (const item of value) {
        if (typeof item !== "string") return `invalid type: ${describe(item)}, expected a string`;
      }
      return null;
    case "object":
      return value !== null && typeof value === "object" && !Array.isArray(value) ? null : `invalid type: ${describe(value)}, expected ${EXPECTED[kind]}`;
    case "json":
      return null;
  }
}

// The check the native dispatcher makes before a command's body runs: the first argument, in
// table order, that cannot be read gives the argument error text; null when all can be read.
export function argumentError(name: string, args: unknown): string | null {
  if (!isChannelCommand(name)) return `Command ${name} not found`;
  const kinds = commandArgKinds(name);
  const object = args !== null && typeof args === "object" && !Array.isArray(args) ? (args as Record<string, unknown>) : null;
  for (const [key, kind] of Object.entries(kinds)) {
    const prefix = `invalid args \`${key}\` for command \`${name}\`: `;
    const present = object !== null && Object.prototype.hasOwnProperty.call(object, key);
    if (!present) {
      if (kind === "textOrNull" || kind === "integerOrNull") continue;
      return `${prefix}command ${name} missing required key ${key}`;
    }
    const problem = kindProblem(kind, object[key]);
    if (problem !== null) return prefix + problem;
  }
  return null;
}
