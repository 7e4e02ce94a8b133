// What a failed installation says for each of the native side's failure texts, read from the
// native side's own list of them, so that a text added there is not shown raw here.
import { readFileSync } from "node:fs";
import path from "node:path";
import { t, tf } from "../../../texts/translate";
import { updateFailure } from "./updateFailure";

const NATIVE_TEXTS = path.resolve(__dirname, "../../../../../src/update/update_errors.h");
const PAGE = "https://releases.example/desktop/";

// Each native failure text by its name there, and what it tells a person; null: a fault of the
// program's own build or of the offer, said as any other error.
const MEANING: Record<string, string | null> = {
  kUrlInvalid: null,
  kMustBeHttpsOn: null,
  kHashInvalid: null,
  kSignerNotConfigured: null,
  kManifestUnavailable: "update_fail_download",
  kManifestSignatureInvalid: "update_fail_not_signed",
  kNotNewer: null,
  kNoInstallerForPlatform: null,
  kNotTheSignedRelease: "update_fail_not_signed",
  kDownloadFailed: "update_fail_download",
  kRedirectedOffHost: "update_fail_not_signed",
  kTooLarge: "update_fail_not_signed",
  kCreateFile: "update_fail_disk",
  kWriteFile: "update_fail_disk",
  kShaMismatch: "update_fail_not_signed",
  kCouldNotOpen: "update_fail_open",
};

function nativeTexts(): [string, string][] {
  const source = readFileSync(NATIVE_TEXTS, "utf8");
  return [...source.matchAll(/inline constexpr std::string_view (k\w+) =\s*((?:"[^"]*"\s*)+);/g)].map((m) => [m[1]!, [...m[2]!.matchAll(/"([^"]*)"/g)].map((p) => p[1]).join("")]);
}

describe("a failed update installation", () => {
  it("knows every failure text of the native side", () => {
    const names = nativeTexts().map(([name]) => name);
    expect(names.length).toBeGreaterThan(10);
    expect(names.sort()).toEqual(Object.keys(MEANING).sort());
  });

  it.each(["en", "zh"] as const)("says what happened and what to do, the native words kept as its detail (%s)", (locale) => {
    for (const [name, start] of nativeTexts()) {
      const key = MEANING[name];
      if (!key) continue;
      const native = start.endsWith(": ") ? `${start}the cause` : start;
      const said = updateFailure(native, locale, PAGE);
      expect(said.text, name).toBe(tf(locale, "update_install_failed", { reason: t(locale, key) }));
      expect(said.text, name).not.toContain(start.trim());
      expect(said.detail, name).toBe(native);
      expect(said.page, name).toBe(key === "update_fail_open" ? PAGE : "");
    }
  });

  it("shows the way to the download page where the system could not open the installer", () => {
    const said = updateFailure(new Error("could not open installer: xdg-open exited with status 4"), "en", PAGE);
    expect(said).toEqual({ text: tf("en", "update_install_failed", { reason: t("en", "update_fail_open") }), detail: "could not open installer: xdg-open exited with status 4", page: PAGE });
  });

  it("says any other failure as before, with no detail beside it", () => {
    const said = updateFailure("update installer url is invalid", "en", PAGE);
    expect(said).toEqual({ text: tf("en", "update_install_failed", { reason: "update installer url is invalid" }), detail: "", page: "" });
    expect(updateFailure(undefined, "en", PAGE).text).toBe(tf("en", "update_install_failed", { reason: t("en", "err_unknown") }));
  });
});
