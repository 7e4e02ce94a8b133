import { desktopBridge } from "./install";

export type RendererErrorRecord =
  | { kind: "window-error"; message: string; stack?: string; source?: string; line?: number }
  | { kind: "unhandledrejection"; message: string; stack?: string }
  | { kind: typeof RENDER_FAILURE_KIND; message: string; stack?: string; componentStack?: string }
  | { kind: typeof UPLOAD_QUEUE_BACKUP_KIND; message: string; backupKey?: string };

export const RENDER_FAILURE_KIND = "render-failure";
// The upload queue kept a document it could not read aside before writing a new one.
export const UPLOAD_QUEUE_BACKUP_KIND = "upload-queue-backup";

// Sends a record to the native renderer log; never throws and never rejects. Without the bridge
// the record is lost.
export function logRendererError(record: RendererErrorRecord): void {
  try {
    const bridge = desktopBridge();
    if (!bridge) return;
    bridge.logError(record).catch(() => {});
  } catch {
    // Error reports never raise errors of their own.
  }
}

function reasonText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (reason !== null && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string") {
    return (reason as { message: string }).message;
  }
  return reason === undefined || reason === null ? "" : String(reason);
}

// Reports uncaught errors and unhandled rejections of the page to the renderer log.
export function installRendererErrorLogging(win: Window = window): void {
  win.addEventListener("error", (event: ErrorEvent) => {
    const error: unknown = event.error;
    logRendererError({
      kind: "window-error",
      message: event.message,
      ...(error instanceof Error && error.stack ? { stack: error.stack } : {}),
      source: event.filename,
      line: event.lineno,
    });
  });
  win.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    const reason: unknown = event.reason;
    const stack = reason !== null && typeof reason === "object" ? (reason as { stack?: unknown }).stack : undefined;
    logRendererError({
      kind: "unhandledrejection",
      message: reasonText(reason),
      ...(typeof stack === "string" ? { stack } : {}),
    });
  });
}
