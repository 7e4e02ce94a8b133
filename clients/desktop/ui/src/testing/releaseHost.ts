// A release host on loopback for the update tests: GET /desktop/version.json answers what the
// test set ("hang" never answers), with the header that lets a page of another origin read it.
// `sign` signs a manifest as the release tooling does.
import { createServer, type Server } from "node:http";
import { secp256k1 } from "@noble/curves/secp256k1";
import { bytesToHexString, hexStringToBytes } from "../encoding/hex";
import { personalTextDigest } from "../update/manifestSignature";
import { stableStringify } from "../update/stableStringify";
import type { UpdateCheckOptions } from "../update/checkForUpdate";
import { listenOnLoopback } from "./freePort";

export const RELEASE_SIGNER_KEY = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
export const RELEASE_SIGNER = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

export type Manifest = Record<string, unknown>;

export function signManifest(manifest: Manifest, key = RELEASE_SIGNER_KEY): Manifest {
  const { signature: _old, ...rest } = manifest;
  const sig = secp256k1.sign(personalTextDigest(stableStringify(rest)), hexStringToBytes(key));
  return { ...rest, signature: "0x" + bytesToHexString(sig.toCompactRawBytes()) + (27 + sig.recovery).toString(16) };
}

export class ReleaseHost {
  requests = 0;
  reply: { status: number; body: string } | "hang" = { status: 404, body: "" };
  private server: Server = createServer((req, res) => {
    if (req.url !== "/desktop/version.json") {
      res.writeHead(404).end();
      return;
    }
    this.requests += 1;
    if (this.reply === "hang") return;
    res.writeHead(this.reply.status, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" }).end(this.reply.body);
  });
  port = 0;

  async start() {
    this.port = await listenOnLoopback(this.server);
  }
  stop() {
    this.server.closeAllConnections();
    return new Promise<void>((done) => this.server.close(() => done()));
  }
  serve(manifest: Manifest | string, status = 200) {
    this.reply = { status, body: typeof manifest === "string" ? manifest : JSON.stringify(manifest) };
  }
  manifestUrl() {
    return `http://127.0.0.1:${this.port}/desktop/version.json`;
  }
  options(): UpdateCheckOptions {
    // The manifest comes from the loopback host; installers are named on the download page's
    // HTTPS origin, as the release host publishes them.
    return { manifestUrl: this.manifestUrl(), downloadPage: this.downloadPage(), signer: RELEASE_SIGNER, timeoutMs: 10_000 };
  }
  downloadPage() {
    return `https://127.0.0.1:${this.port}/desktop/`;
  }
}
