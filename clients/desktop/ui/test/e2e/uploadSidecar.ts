// A real `zelk-miner upload-sidecar` for the tests that run the interface outside the desktop
// shell: started as the shell's sidecar manager starts it (the gateway on its command line, the
// token in its environment only, a loopback port of its own choosing read from its
// "upload-sidecar listening on" line), and `upload` posts one direct upload payload as the
// native `uploads_direct` does and gives that command's answer:
//   {"ok": true, "path", "receipt"} or {"ok": false, "code", "error"[, "status"]}.
import { type ChildProcess, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { minerBinary } from "../../src/testing/startNodeNet";

export interface UploadSidecar {
  url: string;
  upload(payload: unknown): Promise<Record<string, unknown>>;
  log(): string;
  stop(): Promise<void>;
}

const LISTENING = /upload-sidecar listening on (127\.0\.0\.1:\d+)/;

export async function startUploadSidecar(gateway: string, deadlineMs = 20_000): Promise<UploadSidecar> {
  const program = minerBinary();
  if (!program) throw new Error("zelk-miner program not found");
  const token = randomBytes(32).toString("hex");
  const child: ChildProcess = spawn(program, ["upload-sidecar", "-gateway", gateway, "-http-listen", "127.0.0.1:0"], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, OSTREL_UPLOAD_SIDECAR_TOKEN: token },
  });
  let log = "";
  const address = await new Promise<string>((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`upload sidecar did not start:\n${log}`)), deadlineMs);
    const read = (d: Buffer) => {
      log += d.toString();
      const found = LISTENING.exec(log);
      if (found) {
        clearTimeout(timer);
        done(found[1]!);
      }
    };
    child.stdout?.on("data", read);
    child.stderr?.on("data", read);
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`upload sidecar exited with ${code}:\n${log}`));
    });
  });
  const url = `http://${address}`;
  const upload = async (payload: unknown): Promise<Record<string, unknown>> => {
    let reply: Response;
    try {
      reply = await fetch(`${url}/v1/upload`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify(payload),
      });
    } catch (err) {
      return { ok: false, code: "upload_failed", error: String(err) };
    }
    const text = await reply.text();
    let body: Record<string, unknown> = {};
    try {
      body = JSON.parse(text) as Record<string, unknown>;
    } catch {
      // Judged below by its status.
    }
    if (reply.ok && typeof body.receipt === "object" && body.receipt !== null) return { ok: true, path: body.path, receipt: body.receipt };
    return { ok: false, code: String(body.code ?? "upload_failed"), error: String(body.error ?? text), status: reply.status };
  };
  const stop = () =>
    new Promise<void>((done) => {
      if (child.exitCode !== null || child.signalCode !== null) return done();
      child.removeAllListeners("exit");
      child.once("exit", () => done());
      child.kill("SIGTERM");
    });
  return { url, upload, log: () => log, stop };
}
