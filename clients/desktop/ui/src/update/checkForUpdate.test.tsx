// The update offer against a release host on loopback that the test scripts: the signed
// manifest, the version rule, the platform's installer, and the two ways of installing.
import { readVectorFile } from "../../test/vectors";
import { RELEASE_SIGNER as SIGNER, ReleaseHost, signManifest as sign, type Manifest } from "../testing/releaseHost";
import { checkForUpdate } from "./checkForUpdate";
import { installOrOpenUpdateWith } from "./installOrOpenUpdate";
import { verifyManifestSignature } from "./manifestSignature";
import { resolveUpdateAsset } from "./updateAsset";

const STRANGER_KEY = "0000000000000000000000000000000000000000000000000000000000000001";
const SHA = "ab".repeat(32);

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
  it("hands this platform's installer to the native side, and opens nothing when that fails, saying why", async () => {
    const opened: string[] = [];
    const calls: string[][] = [];
    const ok = {
      installUpdate: async (url: string, sha: string) => {
        calls.push([url, sha]);
        return { ok: true, path: "/home/u/.cache/updates/zelk-update-1-a.deb" };
      },
    };
    expect(await installOrOpenUpdateWith(update, ok, (u) => opened.push(u), "https://releases.example/desktop/")).toEqual({ state: "installed", path: "/home/u/.cache/updates/zelk-update-1-a.deb" });
    expect(calls).toEqual([[update.url, SHA]]);
    for (const refusal of [new Error("update installer sha256 mismatch"), "update installer sha256 mismatch"]) {
      const failing = { installUpdate: async () => Promise.reject(refusal) };
      expect(await installOrOpenUpdateWith(update, failing, (u) => opened.push(u), "https://releases.example/desktop/")).toEqual({ state: "failed", reason: "update installer sha256 mismatch" });
    }
    expect(opened).toEqual([]);
  });

  it("opens the download page without an installer or without the native side", async () => {
    const opened: [string, string][] = [];
    const open = (u: string, t: string) => opened.push([u, t]);
    expect(await installOrOpenUpdateWith({ ...update, sha256: undefined }, { installUpdate: async () => true }, open, "https://r.example/desktop/")).toEqual({ state: "opened" });
    expect(await installOrOpenUpdateWith(update, undefined, open, "https://r.example/desktop/")).toEqual({ state: "opened" });
    expect(opened).toEqual([
      ["https://r.example/desktop/", "_blank"],
      ["https://r.example/desktop/", "_blank"],
    ]);
  });
});
