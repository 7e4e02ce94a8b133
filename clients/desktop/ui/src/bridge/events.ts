import type { ShellChannel } from "./channel";
import { invokeCommand } from "./channel";

export type Unsubscribe = () => void;

// Subscribes `handler` to the native event `name` (any target). The handler receives the
// event's payload only. The unsubscribe function is returned at once: called before the
// shell has confirmed the listener, it removes the listener as soon as the confirmation
// arrives. A failed listen request is ignored (the handler is simply never called).
export function onEvent(channel: ShellChannel, name: string, handler: (payload: unknown) => void): Unsubscribe {
  let stopped = false;
  let listenerId: number | null = null;
  const callbackId = channel.transformCallback((message) => {
    if (stopped) return;
    const payload = message !== null && typeof message === "object" ? (message as { payload?: unknown }).payload : undefined;
    handler(payload);
  });
  const unlisten = (id: number) => {
    invokeCommand(channel, "plugin:event|unlisten", { event: name, eventId: id }).catch(() => {});
  };
  invokeCommand(channel, "plugin:event|listen", { event: name, target: { kind: "Any" }, handler: callbackId }).then(
    (answer) => {
      if (typeof answer !== "number") return;
      if (stopped) unlisten(answer);
      else listenerId = answer;
    },
    () => {},
  );
  return () => {
    if (stopped) return;
    stopped = true;
    if (listenerId !== null) unlisten(listenerId);
    channel.unregisterCallback?.(callbackId);
  };
}
