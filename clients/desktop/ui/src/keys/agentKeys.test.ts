import { buildDesktopBridge } from "../bridge/bridge";
import { createFakeShell } from "../bridge/fake";
import { SECRET_CLIPBOARD_UNAVAILABLE, buildAgentHandoff, copyAgentSecret } from "./agentHandoff";
import { parseAgentKeyList, parseAllowance, fetchAllowance, fetchTokenPolicies, isUnlimited } from "./agentRecords";
import { OLD_PREFIX_REFUSAL, type AgentKeyParts, agentKeyImportRefusal, decodeAgentKey, encodeAgentKey, isCompleteAgentKeyString } from "./agentKeyString";
import { KeyError } from "./keyError";
import { hasShareData, hasTier, permissionHint, permissionLabel, validatePermissionSet } from "./permissions";

const MASTER = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
const SIGNING = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const ENCRYPTION = "00".repeat(31) + "07";
const N = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// Node's own base64url of the payload, independent of the codec.
const expected = (...hex: string[]) => "zelk_" + Buffer.from(hex.join(""), "hex").toString("base64url");

const whole = expected(MASTER.slice(2), SIGNING, ENCRYPTION);

describe("agent key strings", () => {
  it.each<[string, AgentKeyParts, number]>([
    ["without encryption key", { master: MASTER, signingPrivateKey: SIGNING }, 75],
    ["with encryption key, 0x and blanks", { master: " 0X" + MASTER.slice(2).toUpperCase(), signingPrivateKey: "0x" + SIGNING, encryptionPrivateKey: ENCRYPTION + " " }, 117],
  ])("round trip %s", (_name, parts, length) => {
    const text = encodeAgentKey(parts);
    expect(text).toBe(expected(MASTER.slice(2), SIGNING, ...(parts.encryptionPrivateKey ? [ENCRYPTION] : [])));
    expect(text.length).toBe(length);
    expect(isCompleteAgentKeyString(text)).toBe(true);
    const decoded = decodeAgentKey(`  ${text}\n`);
    expect(decoded).toEqual({
      master: MASTER,
      address: "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23",
      signingPrivateKey: "0x" + SIGNING,
      ...(parts.encryptionPrivateKey ? { encryptionPrivateKey: "0x" + ENCRYPTION } : {}),
    });
    expect(encodeAgentKey(decoded)).toBe(text);
  });

  it.each([
    [{ master: "0x1234", signingPrivateKey: SIGNING }, "invalid agent key: master address must be 20 bytes of hex"],
    [{ master: MASTER, signingPrivateKey: SIGNING.slice(2) }, "invalid agent key: signing private key must be 32 bytes of hex"],
    [{ master: MASTER, signingPrivateKey: SIGNING, encryptionPrivateKey: "zz" }, "invalid agent key: encryption private key must be 32 bytes of hex"],
    [{ master: MASTER, signingPrivateKey: N }, "invalid agent key: signing private key is not a valid secp256k1 private key"],
    [{ master: MASTER, signingPrivateKey: "00".repeat(32) }, "invalid agent key: signing private key is not a valid secp256k1 private key"],
  ])("encode refuses %j", (parts, message) => {
    expect(() => encodeAgentKey(parts)).toThrow(message);
  });

  it.each([
    ["another prefix", "zelka_" + whole.slice(5), OLD_PREFIX_REFUSAL],
    ["one character cut off", whole.slice(0, -1), "invalid agent key: payload is 83 bytes, want 52 or 84"],
    ["a 20-byte payload", expected(MASTER.slice(2)), "invalid agent key: payload is 20 bytes, want 52 or 84"],
    ["a zero signing key", expected(MASTER.slice(2), "00".repeat(32)), "invalid agent key: private key is not a valid secp256k1 scalar"],
    ["an encryption key of n", expected(MASTER.slice(2), SIGNING, N), "invalid agent key: private key is not a valid secp256k1 scalar"],
    ["a character outside base64url", whole.slice(0, -1) + "+", "invalid agent key: payload is not valid base64url"],
    ["an empty text", "", OLD_PREFIX_REFUSAL],
  ])("decode refuses %s", (_name, text, message) => {
    expect(() => decodeAgentKey(text)).toThrow(new KeyError(message));
  });

  it.each([
    [whole, true],
    [whole.slice(0, 40) + "\n  " + whole.slice(40), true],
    [whole.slice(0, -1), false],
    [whole.slice(0, -1) + "=", false],
    ["ZELK_" + whole.slice(5), false],
  ])("isCompleteAgentKeyString(%j) is %s", (text, complete) => {
    expect(isCompleteAgentKeyString(text)).toBe(complete);
  });

  it.each([
    [MASTER.toUpperCase().replace("0X", "0x"), null],
    [null, "no_wallet"],
    ["0x" + "1".repeat(40), "other_account"],
  ])("import into wallet %s gives %s", (wallet, refusal) => {
    expect(agentKeyImportRefusal(decodeAgentKey(whole), wallet)).toBe(refusal);
  });

  it("refuses a key without its parts as malformed", () => {
    expect(agentKeyImportRefusal({ master: MASTER, address: "" }, MASTER)).toBe("malformed");
  });
});

describe("permissions", () => {
  it.each([
    [["write_data", "manage_data:col-1", "share_data"], true],
    [["write_data", "share_data"], false],
    [["share_data:col"], false],
    [["transfer_funds"], true],
  ])("validatePermissionSet(%j) accepts: %s", (permissions, ok) => {
    const run = () => validatePermissionSet(permissions);
    if (ok) expect(run).not.toThrow();
    else expect(run).toThrow("share_data requires manage_data: sharing is a capability inside data management, not a standalone permission");
  });

  it("counts older names only for labels", () => {
    expect(hasTier(["create_intent"], "write_data")).toBe(false);
    expect(hasTier([" write_data :x"], "write_data")).toBe(true);
    expect(hasTier(["share_data"], "share_data")).toBe(false);
    expect(hasShareData(["share_data:c"])).toBe(true);
    expect(permissionLabel({}, "create_intent")).toBe("Write data");
    expect(permissionLabel({ ak_perm_label_manage_data: "管理数据" }, "renew")).toBe("管理数据");
    expect(permissionLabel({}, "odd")).toBe("odd");
    expect(permissionHint({ ak_perm_hint_transfer_funds: "h" }, "send")).toBe("h");
    expect(permissionHint({}, "send")).toBe("");
  });
});

describe("the handoff note", () => {
  const base = { agentKey: whole, networkId: "testnet", permissions: ["create_intent", "write_data:c", "renew"], expiresAt: 1893456000, docsUrl: "https://docs.example/" };

  it("in English, with the gateway", () => {
    expect(buildAgentHandoff({ ...base, english: true, gatewayUrl: "https://gw.example" })).toBe(
      [
        "# Zelk Agent Handoff",
        "",
        "You have a Zelk Agent Key. Read this page first; it covers the SDK choice, install, upload/download/pay, errors and security rules:",
        "https://docs.example/#/en/41-agent-quickstart.md",
        "",
        "Network: testnet",
        "Gateway: https://gw.example",
        `OSTREL_AGENT_KEY=${whole}`,
        "",
        "Permissions: write_data, manage_data · Expires: 2030-01-01 · Check limits with the SDK (status/allowance) before spending.",
        "",
        "Rules:",
        "- Install only one of the offered SDKs, the one for your runtime, never both.",
        "- Keep the key in an environment variable; on permission_missing / quota_exceeded, stop and ask the owner.",
        "- If the key leaks, ask the owner to revoke it in the wallet.",
      ].join("\n"),
    );
  });

  it.each([
    [true, "Permissions: none · Expires: never", "Network: mainnet"],
    [false, "权限：未授权 · 到期：永不过期", "网络：主网（mainnet）"],
  ])("english %s: a key without permissions that never expires", (english, line, network) => {
    const note = buildAgentHandoff({ ...base, english, networkId: "mainnet", permissions: [], expiresAt: 0 }) as string;
    expect(note).toContain(line);
    expect(note).toContain(network);
    expect(note).not.toContain("Gateway");
    expect(note).not.toContain("网关");
  });

  it("is nothing for a text without the prefix", () => {
    expect(buildAgentHandoff({ ...base, english: true, agentKey: "0x" + SIGNING })).toBeNull();
  });

  it("goes to the clipboard through the native secret copy only", async () => {
    const shell = createFakeShell();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await copyAgentSecret(buildDesktopBridge(shell.channel, "Linux"), "note", 60_000);
    expect(shell.calls.filter((c) => c.command === "copy_secret").map((c) => c.args)).toEqual([{ text: "note", ttl_ms: 60_000 }]);
    await expect(copyAgentSecret(undefined, "note", 1)).rejects.toThrow(SECRET_CLIPBOARD_UNAVAILABLE);
    expect(writeText).not.toHaveBeenCalled();
  });
});

describe("agent records", () => {
  it("reads the gateway's list", () => {
    const [key, odd] = parseAgentKeyList({
      keys: [{ agent_address: "0xa", permissions: ["write_data", 3], expires_at: "17", ordinal: 2, total_limit: "-1", data_scope: ["c1"], revoked: true }, "junk"],
    });
    expect(key).toMatchObject({ agentAddress: "0xa", permissions: ["write_data"], expiresAt: 17, ordinal: 2, totalLimit: "-1", dailyLimit: "", dataScope: ["c1"], revoked: true });
    expect(odd).toMatchObject({ agentAddress: "", permissions: [], expiresAt: 0 });
    expect(parseAgentKeyList(null)).toEqual([]);
  });

  const answer = (status: number, body: unknown) => async (url: string) => {
    seen.push(url);
    return new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
  };
  let seen: string[] = [];
  beforeEach(() => {
    seen = [];
  });

  it("reads an allowance and token policies", async () => {
    const allowance = await fetchAllowance("https://gw/", "0xA/b", answer(200, { agent_address: "0xa", total_remaining: "-1", day_reset_at: 9 }));
    expect(allowance).toMatchObject({ agentAddress: "0xa", totalRemaining: "-1", dailyRemaining: "0", dayResetAt: 9 });
    expect(isUnlimited(allowance.totalRemaining)).toBe(true);
    const policies = await fetchTokenPolicies("https://gw", "0xa", answer(200, { token_mode: 1, policies: [{ token: "0xABC", daily_limit: "5" }] }));
    expect(policies).toEqual({ mode: "all", policies: [{ token: "0xabc", perActionLimit: "0", dailyLimit: "5", dailyUsed: "0", dayResetAt: 0 }] });
    expect(seen).toEqual(["https://gw/agent-keys/0xA%2Fb/allowance", "https://gw/agent-keys/0xa/token-policies"]);
  });

  const NOW = 1_000_000;
  it.each([
    ["unlimited", { total_limit: "-1", total_used: "5", daily_limit: "-1", daily_used: "5", day_reset_at: NOW + 60 }, "-1", "-1"],
    ["a limit with nothing spent", { total_limit: "100", daily_limit: "10", day_reset_at: NOW + 60 }, "100", "10"],
    ["partly spent", { total_limit: "100", total_used: "30", daily_limit: "10", daily_used: "4", day_reset_at: NOW + 60 }, "70", "6"],
    ["a passed day counts from zero", { total_limit: "100", total_used: "30", daily_limit: "10", daily_used: "4", day_reset_at: NOW - 60 }, "70", "10"],
    ["used beyond the limit", { total_limit: "100", total_used: "130", daily_limit: "10", daily_used: "12", day_reset_at: NOW + 60 }, "0", "0"],
    ["frozen and denied", { total_limit: "0", daily_limit: "0" }, "0", "0"],
    ["remaining amounts given", { total_limit: "100", total_remaining: "-1", daily_limit: "10", daily_remaining: "3" }, "-1", "3"],
  ])("what is left of an allowance: %s", (_name, answer, total, daily) => {
    expect(parseAllowance(answer, NOW)).toMatchObject({ totalRemaining: total, dailyRemaining: daily });
  });

  it.each([
    [() => fetchAllowance("https://gw", "0xa", answer(404, "not found")), "allowance query failed: not found"],
    [() => fetchTokenPolicies("https://gw", "0xa", answer(500, "boom")), "token policies query failed: boom"],
  ])("refusal %#", async (run, message) => {
    await expect(run()).rejects.toThrow(message);
  });
});
