// The desktop's mining services the mining views are given: the native network check.
import { desktopBridge } from "../../bridge/install";
import type { NetworkDiagnosticsInput } from "../../mining/diagnostics";

export type RunNetworkDiagnostics = (input: NetworkDiagnosticsInput) => Promise<unknown>;

// The native network check, or null outside the desktop (the panel then says it cannot run).
export function desktopNetworkDiagnostics(): RunNetworkDiagnostics | null {
  const bridge = desktopBridge();
  if (typeof bridge?.networkDiagnostics !== "function") return null;
  return (input) => bridge.networkDiagnostics({ ...input });
}
