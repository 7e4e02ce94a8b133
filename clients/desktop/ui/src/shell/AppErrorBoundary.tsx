import type { ErrorInfo, ReactNode } from "react";
import { Component } from "react";
import { RENDER_FAILURE_KIND, logRendererError } from "../bridge/errorLog";

interface Props {
  children: ReactNode;
}

interface State {
  failure: Error | null;
}

const SYSTEM_FONT = 'system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", sans-serif';

// Drawn by its own style: the interface's style sheet may be what failed to load.
const RELOAD_BUTTON = {
  marginTop: 16,
  backgroundColor: "#16171a",
  color: "#ffffff",
  border: "1px solid #16171a",
  borderRadius: 8,
  padding: "10px 18px",
  fontFamily: SYSTEM_FONT,
  fontSize: 14,
  fontWeight: 600,
  lineHeight: 1.2,
  cursor: "pointer",
} as const;

// Wraps the whole interface: a failure while rendering replaces it with a page that says the
// error was logged and offers a reload, instead of a blank window. The page stays until reloaded.
export class AppErrorBoundary extends Component<Props, State> {
  override state: State = { failure: null };

  static getDerivedStateFromError(error: unknown): State {
    return { failure: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const failure = error instanceof Error ? error : new Error(String(error));
    logRendererError({
      kind: RENDER_FAILURE_KIND,
      message: failure.message,
      ...(failure.stack ? { stack: failure.stack } : {}),
      ...(info.componentStack ? { componentStack: info.componentStack } : {}),
    });
  }

  override render(): ReactNode {
    const { failure } = this.state;
    if (failure === null) return this.props.children;
    return (
      <div
        role="alert"
        style={{
          // The whole window, whatever margin the document's own style gives the body.
          position: "fixed",
          inset: 0,
          overflow: "auto",
          boxSizing: "border-box",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          background: "#f1f1ef",
          color: "#0a0b0d",
          padding: 32,
          fontFamily: SYSTEM_FONT,
        }}
      >
        <div style={{ maxWidth: 560, width: "100%" }}>
          <h1 style={{ fontSize: 22, margin: "0 0 12px" }}>界面出错了 / Something went wrong</h1>
          <p style={{ color: "#62676f", lineHeight: 1.5 }}>
            错误已写入本机日志（renderer-errors.log）。重新加载后仍在的话，把这份日志发给开发者。
            <br />
            The error was written to renderer-errors.log on this machine. Reload; if it persists, send that file to the developer.
          </p>
          <pre
            style={{
              background: "#ffffff",
              border: "1px solid #e3e3e0",
              borderRadius: 8,
              fontSize: 12,
              maxHeight: 180,
              overflow: "auto",
              padding: 12,
              whiteSpace: "pre-wrap",
              wordBreak: "break-word",
              overflowWrap: "anywhere",
            }}
          >
            {failure.message}
          </pre>
          <button type="button" style={RELOAD_BUTTON} onClick={() => window.location.reload()}>
            重新加载 / Reload
          </button>
        </div>
      </div>
    );
  }
}
