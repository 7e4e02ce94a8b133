import { COMMANDS, argumentError } from "./commands";

describe("the command table", () => {
  it("names the 65 native commands", () => {
    expect(Object.keys(COMMANDS)).toHaveLength(65);
  });

  it.each([
    ["app_version", {}, null],
    ["App_Version", {}, "Command App_Version not found"],
    ["app_version ", {}, "Command app_version  not found"],
    ["copy_secret", { text: "a", ttl_ms: null }, null],
    ["copy_secret", { text: "a" }, null],
    ["copy_secret", { ttl_ms: 5 }, "invalid args `text` for command `copy_secret`: command copy_secret missing required key text"],
    ["copy_secret", { text: "a", ttl_ms: -1 }, "invalid args `ttl_ms` for command `copy_secret`: invalid value: integer `-1`, expected u64"],
    ["copy_secret", { text: "a", ttl_ms: 1.5 }, "invalid args `ttl_ms` for command `copy_secret`: invalid value: floating point `1.5`, expected u64"],
    ["encrypt_secret", { plaintext: null }, "invalid args `plaintext` for command `encrypt_secret`: invalid type: null, expected a string"],
    ["uploads_allow_paths", { file_paths: ["a", 1] }, "invalid args `file_paths` for command `uploads_allow_paths`: invalid type: integer `1`, expected a string"],
    ["log_error", { payload: null }, null],
    ["log_error", {}, "invalid args `payload` for command `log_error`: command log_error missing required key payload"],
    ["network_diagnostics", { input: [] }, "invalid args `input` for command `network_diagnostics`: invalid type: sequence, expected a map"],
    ["signer_sign_digest", { address: 1, digest_hex: 2 }, "invalid args `address` for command `signer_sign_digest`: invalid type: integer `1`, expected a string"],
  ])("%s %j", (name, args, expected) => {
    expect(argumentError(name, args)).toBe(expected);
  });
});
