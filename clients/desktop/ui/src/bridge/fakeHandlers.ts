// The answer of one command in the fake shell, and a set of them.
import type { ChannelCommand, CommandArgs } from "./commands";

export type FakeHandler<C extends ChannelCommand> = (args: CommandArgs<C>) => unknown;
export type FakeHandlers = { [C in ChannelCommand]?: FakeHandler<C> };
