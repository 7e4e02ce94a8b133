// The update offer against a release host on loopback that the test scripts: the signed
// manifest, the version rule, the platform's installer, and the two ways of installing.
import { createServer, type Server } from "node:http";
import { listenOnLoopback } from "../testing/freePort";
import { secp256k1 } from "@noble/curves/secp256k1";
import { act } from "react";
import { bytesToHexString, hexStringToBytes } from "../encoding/hex";
import { render } from "../../test/render";
import { readVectorFile } from "../../test/vectors";
import { useFakeBridge } from "../testing/fakeBridge";
import { checkForUpdate, type UpdateCheckOptions } from "./checkForUpdate";
import { installOrOpenUpdateWith } from "./installOrOpenUpdate";
import { personalTextDigest, verifyManifestSignature } from "./manifestSignature";
import { resolveUpdateAsset } from "./updateAsset";
import { stableStringify } from "./stableStringify";
import { useUpdateOffer } from "./useUpdateOffer";

const SIGNER_KEY = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const SIGNER = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
const STRANGER_KEY = "0000000000000000000000000000000000000000000000000000000000000001";
const SHA = "ab".repeat(32);

type Manifest = Record<string, unknown>;

function sign(manifest: Manifest, key = SIGNER_KEY): Manifest {
  const { signature: _old, ...rest } = manifest;
  const sig = secp256k1.sign(personalTextDigest(stableStringify(rest)), hexStringToBytes(key));
  return { ...rest, signature: "0x" + bytesToHexString(sig.toCompactRawBytes()) + (27 + sig.recovery).toString(16) };
}

// A release host: GET /desktop/version.json answers what the test set; "hang" never answers.
class ReleaseHost {
  requests = 0;
  reply: { status: number; body: string } | "hang" = { status: 404, body: "" };
  private server: Server = createServer((req, res) => {
    if (req.url !== "/desktop/version.json") {
      res.writeHead(404).end();
      return;
    }
    this.requests += 1;
    if (this.reply === "hang") return;
    res.writeHead(this.reply.status, { "Content-Type": "application/json" }).end(this.reply.body);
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
  options(): UpdateCheckOptions {
    // The manifest comes from the loopback host; installers are named on the download page's
    // HTTPS origin, as the release host publishes them.
    return { manifestUrl: `http://127.0.0.1:${this.port}/desktop/version.json`, downloadPage: this.downloadPage(), signer: SIGNER, timeoutMs: 10_000 };
  }
  downloadPage() {
    return `https://127.0.0.1:${this.port}/desktop/`;
  }
}

const host = new ReleaseHost();
beforeAll(() => host.start());
afterAll(() => host.stop());

function release(version: string, extra: Manifest = {}): Manifest {
  return { version, notes: "修复", notesEn: "Fixes", linux_x64: "zelk-desktop_" + version + "_amd64.deb", linux_x64_sha256: SHA.toUpperCase(), ...extra };
}

describe("checkForUpdate", () => {
  it("offers a newer signed release with this platform's installer", async () => {
    host.serve(sign(release("0.2.0")));
    const before = host.requests;
    expect(await checkForUpdate("0.1.149", "linux", "x64", "en", host.options())).toEqual({
      version: "0.2.0",
      notes: "Fixes",
      url: `${host.downloadPage()}zelk-desktop_0.2.0_amd64.deb`,
      sha256: SHA,
    });
    expect(host.requests).toBe(before + 1);
    expect((await checkForUpdate("0.1.149", "linux", "x64", "zh", host.options()))?.notes).toBe("修复");
  });

  const stranger = sign(release("0.2.0"), STRANGER_KEY);
  const tampered = { ...sign(release("0.2.0")), linux_x64: "other.deb" };
  it.each<[string, Manifest | string, number?]>([
    ["an older signed release", sign(release("0.1.148"))],
    ["this very release, signed", sign(release("v0.1.149"))],
    ["this release with a further zero", sign(release("0.1.149.0"))],
    ["a signed manifest without a version", sign(release(""))],
    ["a release signed by another key", stranger],
    ["a manifest changed after signing", tampered],
    ["an unsigned manifest", release("0.2.0")],
    ["a signature that is not 65 bytes", { ...sign(release("0.2.0")), signature: "0x1234" }],
    ["a recovery byte out of range", { ...sign(release("0.2.0")), signature: (sign(release("0.2.0")).signature as string).slice(0, -2) + "05" }],
    ["a manifest that is no JSON object", "[1,2]"],
    ["a body that is not JSON", "<html>"],
    ["a server error", sign(release("0.2.0")), 503],
  ])("gives nothing for %s", async (_name, manifest, status) => {
    host.serve(manifest, status ?? 200);
    expect(await checkForUpdate("0.1.149", "linux", "x64", "en", host.options())).toBeNull();
  });

  it("gives nothing when the host does not answer within the time-out, or for an unknown running version", async () => {
    host.reply = "hang";
    expect(await checkForUpdate("0.1.149", "linux", "x64", "en", { ...host.options(), timeoutMs: 300 })).toBeNull();
    host.serve(sign(release("0.2.0")));
    const before = host.requests;
    expect(await checkForUpdate("", "linux", "x64", "en", host.options())).toBeNull();
    expect(host.requests).toBe(before);
  });

  it("points at the download page where no installer of this platform is signed", async () => {
    host.serve(sign({ version: "0.2.0", notes: "n", win: "z.exe", win_sha256: SHA, linux_x64: "https://elsewhere.example/z.deb", linux_x64_sha256: SHA }));
    for (const [platform, arch] of [
      ["linux", "x64"],
      ["linux", "ia32"],
      ["freebsd", "x64"],
    ] as const) {
      expect(await checkForUpdate("0.1.149", platform, arch, "en", host.options())).toEqual({ version: "0.2.0", notes: "n", url: host.downloadPage() });
    }
    expect((await checkForUpdate("0.1.149", "win32", "x64", "de", host.options()))?.sha256).toBe(SHA);
  });
});

describe("resolveUpdateAsset", () => {
  const page = "https://releases.example/desktop/";
  it.each<[string, Manifest, string, string, string | null]>([
    ["relative linux installer", { linux_arm64: "a.deb", linux_arm64_sha256: SHA }, "linux", "arm64", "https://releases.example/desktop/a.deb"],
    ["absolute on the host", { mac_x64: "https://releases.example/x/m.dmg", mac_x64_sha256: SHA }, "darwin", "x64", "https://releases.example/x/m.dmg"],
    ["another host", { win: "https://evil.example/z.exe", win_sha256: SHA }, "win32", "x64", null],
    ["another port", { win: "https://releases.example:8443/z.exe", win_sha256: SHA }, "win32", "x64", null],
    ["plain http", { win: "http://releases.example/z.exe", win_sha256: SHA }, "win32", "x64", null],
    ["63 digits", { linux_x64: "a.deb", linux_x64_sha256: SHA.slice(1) }, "linux", "x64", null],
    ["no digest", { linux_x64: "a.deb" }, "linux", "x64", null],
    ["unknown processor", { linux_x64: "a.deb", linux_x64_sha256: SHA }, "linux", "riscv64", null],
  ])("%s", (_name, manifest, platform, arch, url) => {
    expect(resolveUpdateAsset(manifest, platform, arch, page)?.url ?? null).toBe(url);
  });
});

describe("verifyManifestSignature", () => {
  // The same signed manifests the native installer checks before it downloads anything.
  const vectors = readVectorFile<{ signer: string; cases: { name: string; manifest: Manifest; valid: boolean }[] }>("desktop_update_manifests.json");
  it.each(vectors.cases.map((c) => [c.name, c.manifest, c.valid] as const))("%s: %s", (_name, manifest, valid) => {
    expect(verifyManifestSignature(JSON.parse(JSON.stringify(manifest)), vectors.signer)).toBe(valid);
  });

  it("compares the signer without regard to case and refuses a malformed signer", () => {
    const signed = sign(release("1.0.0"));
    expect(verifyManifestSignature(signed, SIGNER.toUpperCase().replace("0X", "0x"))).toBe(true);
    expect(verifyManifestSignature(signed, "")).toBe(false);
    expect(verifyManifestSignature(null, SIGNER)).toBe(false);
  });
});

describe("installOrOpenUpdateWith", () => {
  const update = { version: "0.2.0", notes: "", url: "https://releases.example/desktop/a.deb", sha256: SHA };
  it("hands this platform's installer to the native side, and opens nothing when that fails", async () => {
    const opened: string[] = [];
    const calls: string[][] = [];
    const ok = { installUpdate: async (url: string, sha: string) => void calls.push([url, sha]) };
    expect(await installOrOpenUpdateWith(update, ok, (u) => opened.push(u), "https://releases.example/desktop/")).toBe(true);
    expect(calls).toEqual([[update.url, SHA]]);
    const failing = { installUpdate: async () => Promise.reject(new Error("update installer sha256 mismatch")) };
    expect(await installOrOpenUpdateWith(update, failing, (u) => opened.push(u), "https://releases.example/desktop/")).toBe(false);
    expect(opened).toEqual([]);
  });

  it("opens the download page without an installer or without the native side", async () => {
    const opened: [string, string][] = [];
    const open = (u: string, t: string) => opened.push([u, t]);
    expect(await installOrOpenUpdateWith({ ...update, sha256: undefined }, { installUpdate: async () => true }, open, "https://r.example/desktop/")).toBe(false);
    expect(await installOrOpenUpdateWith(update, undefined, open, "https://r.example/desktop/")).toBe(false);
    expect(opened).toEqual([
      ["https://r.example/desktop/", "_blank"],
      ["https://r.example/desktop/", "_blank"],
    ]);
  });
});

describe("useUpdateOffer", () => {
  function Offer() {
    const offer = useUpdateOffer({ bridge: window.zelkDesktop, language: "en", check: host.options() });
    return offer.update ? (
      <button type="button" onClick={() => void offer.install()}>
        Install {offer.update.version}
      </button>
    ) : (
      <p>{offer.checking ? "checking" : "up to date"}</p>
    );
  }

  async function settle() {
    for (let i = 0; i < 20; i++) await act(() => new Promise((done) => setTimeout(done, 10)));
  }

  it("checks once at start inside the shell and installs through the native command", async () => {
    host.serve(sign(release("0.2.0")));
    const shell = useFakeBridge({ app_version: () => "0.1.149", app_arch: () => "x64", update_install: () => ({ ok: true, path: "/tmp/x" }) });
    const view = await render(<Offer />);
    await settle();
    const button = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "Install 0.2.0");
    expect(button).toBeDefined();
    await act(async () => button!.click());
    await settle();
    expect(shell.calls.filter((c) => c.command === "update_install").map((c) => c.args)).toEqual([{ url: `${host.downloadPage()}zelk-desktop_0.2.0_amd64.deb`, sha256: SHA }]);
    expect(view.host.textContent).toBe("up to date");
    await view.unmount();
  });

  it("offers nothing when the running release is the newest", async () => {
    host.serve(sign(release("0.1.149")));
    useFakeBridge({ app_version: () => "0.1.149" });
    const view = await render(<Offer />);
    await settle();
    expect(view.host.textContent).toBe("up to date");
    await view.unmount();
  });
});
