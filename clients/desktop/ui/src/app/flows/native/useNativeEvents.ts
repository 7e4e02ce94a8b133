// The native side's events: deep links open a share (its id and access code fill the open-share
// fields and the data page opens at its shares section), the notification's "mining" opens the
// mining status, and each mining log line joins the last 80. Also the application's version,
// read once.
import { useEffect } from "react";
import { useApp } from "../../store/context";
import { createRequestGuard } from "../../../ui/requestGuard";

export interface ShareLink {
  shareId: string;
  accessCode: string;
}

// The share id (the path segment after "/share/", URL-decoded) and the access code (the
// fragment's "key"); null for a URL that names neither or cannot be read.
export function shareLinkOf(url: string): ShareLink | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  let shareId = "";
  const path = `${parsed.host}${parsed.pathname}`;
  const at = path.indexOf("/share/");
  const rest = at >= 0 ? path.slice(at + 7) : path.startsWith("share/") ? path.slice(6) : "";
  const segment = rest.split("/")[0] ?? "";
  try {
    shareId = decodeURIComponent(segment).trim();
  } catch {
    shareId = "";
  }
  const accessCode = (new URLSearchParams(parsed.hash.replace(/^#/, "")).get("key") ?? "").trim();
  return shareId || accessCode ? { shareId, accessCode } : null;
}

function logLines(payload: unknown): string[] {
  if (typeof payload === "string") return [payload];
  if (Array.isArray(payload)) return payload.filter((l): l is string => typeof l === "string");
  const line = (payload as { line?: unknown } | null)?.line;
  return typeof line === "string" ? [line] : [];
}

export function useNativeEvents(): void {
  const { actions, services } = useApp();
  useEffect(() => {
    const offLink = services.onDeepLink((url) => {
      const link = shareLinkOf(url);
      if (!link) return;
      actions.patch({ openShare: link });
      actions.navigate("data", "shares");
    });
    const offNavigate = services.onNotificationNavigate((payload) => {
      if (payload === "mining") actions.navigate("mining", "status");
    });
    const offLog = services.onMiningLog((payload) => actions.appendMiningLogs(logLines(payload)));
    const guard = createRequestGuard();
    void guard.run("app_facts", () => services.appFacts(), { onSuccess: (facts) => actions.patch({ appVersion: facts.version, packaged: facts.packaged }) });
    return () => {
      guard.invalidate();
      offLink();
      offNavigate();
      offLog();
    };
  }, [actions, services]);
}
