import type { BodyCommand, BodyCommandArgs, BytesCommand, ChannelCommand, CommandArgs } from "./commands";

// The command channel the desktop shell injects into the page before any of its scripts run,
// as `window.__ZELK_IPC__`:
//  - invoke(command, args): sends one call (args a JSON object with snake_case keys) and
//    resolves with the JSON answer, or rejects with the command's error text;
//  - transformCallback(callback): registers a page function and answers its number; the
//    shell's event plugin ("plugin:event|listen" with that number as `handler`) calls it with
//    each event as {event, id, payload};
//  - unregisterCallback(id), when offered: forgets a registered function;
//  - invokeWithBody(command, args, body), when offered: a call of a command that takes its bulk
//    as raw bytes (BODY_COMMANDS), `body` sent as it is (the shell's body route) instead of as
//    base64 text inside the call; args are texts and integers; answers as invoke does;
//  - invokeForBytes(command, args, into), when offered: a call of a command that answers raw
//    bytes (BYTES_COMMANDS), resolved with them as a Uint8Array of its own buffer instead of as
//    base64 text, or, when `into` is given and the answer fits in it, as a view of its start
//    that they were written into; args are texts and integers; rejects as invoke does.
// The page never talks to the shell's message handler in any other way.
export interface ShellChannel {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  invokeWithBody?(command: string, args: Record<string, unknown>, body: Uint8Array): Promise<unknown>;
  invokeForBytes?(command: string, args: Record<string, unknown>, into?: Uint8Array): Promise<Uint8Array>;
  transformCallback(callback: (message: unknown) => void): number;
  unregisterCallback?(id: number): void;
}

export const SHELL_CHANNEL_GLOBAL = "__ZELK_IPC__";

declare global {
  interface Window {
    __ZELK_IPC__?: ShellChannel;
  }
}

function isChannel(value: unknown): value is ShellChannel {
  const channel = value as Partial<ShellChannel> | null | undefined;
  return typeof channel?.invoke === "function" && typeof channel?.transformCallback === "function";
}

// The shell's channel of this window, or null in an ordinary browser.
export function shellChannel(): ShellChannel | null {
  if (typeof window === "undefined") return null;
  const channel = window[SHELL_CHANNEL_GLOBAL];
  return isChannel(channel) ? channel : null;
}

// True when the page runs inside the desktop shell.
export function isDesktopShell(): boolean {
  return shellChannel() !== null;
}

// A typed call through a channel: the command's name and argument shape come from the table.
export function invokeCommand<C extends ChannelCommand>(channel: ShellChannel, command: C, args: CommandArgs<C>): Promise<unknown> {
  return channel.invoke(command, args as Record<string, unknown>);
}

// A typed call with a raw body, through a channel that offers one.
export function invokeCommandWithBody<C extends BodyCommand>(channel: Required<Pick<ShellChannel, "invokeWithBody">>, command: C, args: BodyCommandArgs<C>, body: Uint8Array): Promise<unknown> {
  return channel.invokeWithBody(command, args as Record<string, unknown>, body);
}

// A typed call answered with raw bytes, through a channel that offers it (into `into` where
// the answer fits).
export function invokeCommandForBytes<C extends BytesCommand>(channel: Required<Pick<ShellChannel, "invokeForBytes">>, command: C, args: CommandArgs<C>, into?: Uint8Array): Promise<Uint8Array> {
  return into ? channel.invokeForBytes(command, args as Record<string, unknown>, into) : channel.invokeForBytes(command, args as Record<string, unknown>);
}
