// Agent key operations through a fake gateway: the registration's two messages field by
// field, the scope agreement, the chain's refusals (nothing is returned to store) and the
// token-policy rules.
import { recoverAgentEncryptionKey } from "../keys/agentGrants";
import { decodeAgentKey } from "../keys/agentKeyString";
import { aesGcmOpen } from "../keys/aesGcm";
import { encryptionPublicKeyFromPrivateKey } from "../keys/curve";
import { agentAadAddress, deriveVaultKey } from "../keys/derivation";
import { hexToBytes } from "../keys/keyBytes";
import { addressToBech32 } from "../chain/tx/addresses";
import { privateKeyAddress } from "../chain/tx/keys";
import { parseWireFields, stringField, varintField } from "../chain/tx/protobuf";
import { json } from "../testing/fakeFetch";
import { keyTxSigner } from "../../test/txSigner";
import { localGateway, strings } from "../testing/localGateway";
import {
  SCOPE_MISMATCH,
  agentRegistrationMessages,
  createAgentKey,
  registerAgentKey,
  removeTokenPolicy,
  revokeAgentKey,
  setTokenMode,
  setTokenPolicy,
  updateAgentKey,
  updateAgentPermissions,
} from "./agentOps";

const MASTER_KEY = "0x" + "4c".repeat(32);
const MASTER = privateKeyAddress(MASTER_KEY);
const VAULT = new Uint8Array(32).fill(7);
const AGENT_SIGNING = "0x" + "11".repeat(32);
const AGENT_ENC = "0x" + "22".repeat(32);
const MASTER_ENC_PUB = encryptionPublicKeyFromPrivateKey("0x" + "33".repeat(32)).compressed;

describe("createAgentKey", () => {
  it("ties the string, escrow and grant to the agent's address", async () => {
    const agent = await createAgentKey({ master: MASTER, masterVaultKey: VAULT, signingPrivateKey: AGENT_SIGNING, encryptionPrivateKey: AGENT_ENC, dataScope: [] });
    const decoded = decodeAgentKey(agent.agentKey);
    expect(decoded.master).toBe(MASTER.toLowerCase());
    expect(decoded.address).toBe(agent.address);
    expect(decoded.encryptionPrivateKey).toBe(AGENT_ENC);
    expect(agent.address.toLowerCase()).toBe(privateKeyAddress(AGENT_SIGNING).toLowerCase());
    expect(agent.encryptionPublicKey).toBe(encryptionPublicKeyFromPrivateKey(AGENT_ENC).compressed);
    expect(await recoverAgentEncryptionKey(VAULT, agent.escrow, agent.address)).toEqual(hexToBytes(AGENT_ENC));
    // An all-data grant holds the master vault key, sealed under the agent's encryption key.
    const grant = agent.dataGrant!;
    const aad = `agent-data-grant-v1:${agentAadAddress(agent.address)}`;
    expect(await aesGcmOpen(hexToBytes(AGENT_ENC), hexToBytes(grant.wrappedDataKeyNonce), hexToBytes(grant.wrappedDataKey), aad)).toEqual(VAULT);
  });

  it("draws fresh keys and makes no grant without a scope", async () => {
    const a = await createAgentKey({ master: MASTER, masterVaultKey: VAULT });
    const b = await createAgentKey({ master: MASTER, masterVaultKey: VAULT });
    expect(a.signingPrivateKey).not.toBe(b.signingPrivateKey);
    expect(a.agentKey).toHaveLength(117);
    expect(a.dataGrant).toBeNull();
  });
});

describe("agentRegistrationMessages", () => {
  async function agent(scope: string[] | null) {
    return createAgentKey({ master: MASTER, masterVaultKey: VAULT, signingPrivateKey: AGENT_SIGNING, encryptionPrivateKey: AGENT_ENC, dataScope: scope });
  }
  const base = { masterBech32: addressToBech32(MASTER), masterEncryptionPublicKey: MASTER_ENC_PUB, permissions: ["write_data", "manage_data"], expiresAtUnix: 1_935_417_599 };

  it.each([
    ["the agent's own scope", ["c2", "c1"], undefined, ["c2", "c1"]],
    ["the same list", ["c2", "c1"], ["c2", "c1"], ["c2", "c1"]],
    ["no grant asked and none made", null, null, []],
  ])("agrees with %s", async (_name, made, given, sent) => {
    const a = await agent(made);
    const options = given === undefined ? { ...base, agent: a } : { ...base, agent: a, dataScope: given };
    const [encKey, register] = agentRegistrationMessages(options);
    expect(encKey!.typeUrl).toBe("/zelk.agentkey.v1.MsgRegisterEncryptionKey");
    expect(register!.typeUrl).toBe("/zelk.agentkey.v1.MsgRegisterAgentKey");
    const f = parseWireFields(register!.body);
    expect(strings(f, 19)).toEqual(sent);
    expect(stringField(f, 16)).toBe(a.dataGrant?.wrappedDataKey ?? "");
  });

  it.each([
    ["another order", ["c2", "c1"], ["c1", "c2"]],
    ["none for an agent with a grant", ["c1"], null],
    ["a list for an agent without a grant", null, ["c1"]],
  ])("refuses %s", async (_name, made, given) => {
    const a = await agent(made);
    expect(() => agentRegistrationMessages({ ...base, agent: a, dataScope: given })).toThrow(SCOPE_MISMATCH);
  });

  it("refuses share_data without manage_data", async () => {
    const a = await agent([]);
    expect(() => agentRegistrationMessages({ ...base, agent: a, permissions: ["write_data", "share_data"] })).toThrow("share_data requires manage_data");
  });
});

describe("registerAgentKey", () => {
  it("sends both messages in one transaction with the register settings", async () => {
    const gw = localGateway([MASTER]);
    const steps: string[] = [];
    const signer = keyTxSigner(MASTER_KEY);
    const result = await registerAgentKey(gw.api, {
      master: MASTER,
      masterSigner: signer,
      masterVaultKey: VAULT,
      masterEncryptionPublicKey: "0x" + MASTER_ENC_PUB.toUpperCase(),
      permissions: ["write_data", "manage_data", "share_data"],
      expiresAtUnix: 1_935_417_599,
      dataScope: [],
      onStep: (s) => steps.push(s),
    });
    expect(steps).toEqual(["context", "keys", "sign"]);
    expect(result.txhash).toBe("ABCD");
    const [tx] = gw.sent();
    expect(tx!.memo).toBe("zelk-agent-register");
    expect(tx!.gas).toBe(1_200_000n);
    const [encKey, register] = tx!.messages;
    expect(stringField(encKey!.fields, 1)).toBe(addressToBech32(MASTER));
    expect(stringField(encKey!.fields, 2)).toBe(MASTER_ENC_PUB);
    const f = register!.fields;
    expect(stringField(f, 3)).toBe(result.agent.signingCompressedPublicKey);
    expect(strings(f, 5)).toEqual(["write_data", "manage_data", "share_data"]);
    expect(varintField(f, 6)).toBe(1_935_417_599n);
    // Limits not given go as "0".
    expect([stringField(f, 7), stringField(f, 8)]).toEqual(["0", "0"]);
    expect(stringField(f, 14)).toBe("AES-256-GCM/agent-escrow-v1");
    expect(stringField(f, 15)).toBe(result.agent.encryptionPublicKey);
    expect(stringField(f, 18)).toBe("AES-256-GCM/agent-data-grant-v1");
    expect(signer.digests).toHaveLength(1);
  });

  it("derives the vault key from the master encryption key and the chain id", async () => {
    const gw = localGateway([MASTER]);
    const masterEnc = "0x" + "33".repeat(32);
    const result = await registerAgentKey(gw.api, { master: MASTER, masterPrivateKey: MASTER_KEY, masterEncryptionPrivateKey: masterEnc, permissions: ["write_data"], expiresAtUnix: 2_000_000_000 });
    const vault = await deriveVaultKey(masterEnc, MASTER, "zelk-testnet-v2");
    expect(await recoverAgentEncryptionKey(vault, result.agent.escrow, result.agent.address)).toEqual(hexToBytes(result.agent.encryptionPrivateKey));
    expect(stringField(gw.sent()[0]!.messages[0]!.fields, 2)).toBe(MASTER_ENC_PUB);
  });

  it.each([
    ["without any master key", {}, "a master encryption key, vault key or encryption public key is required"],
    ["without a signing key", { masterVaultKey: VAULT, masterEncryptionPublicKey: MASTER_ENC_PUB }, "keyring_locked"],
  ])("fails %s", async (_name, extra, text) => {
    const gw = localGateway([MASTER]);
    await expect(registerAgentKey(gw.api, { master: MASTER, permissions: ["write_data"], expiresAtUnix: 2_000_000_000, ...extra })).rejects.toThrow(text);
  });

  // The chain's refusal is a failure with its own text: the page has nothing to store or show.
  it.each([
    [{ code: 5, raw_log: "insufficient funds for the service fee" }, "register_agent_key failed (code 5): insufficient funds for the service fee"],
    [{ tx_response: { code: 18, raw_log: "too many permissions" } }, "register_agent_key failed (code 18): too many permissions"],
    [{ code: 7 }, "register_agent_key failed (code 7)"],
  ])("a refused registration fails with the chain's text (%j)", async (answer, text) => {
    const gw = localGateway([MASTER]);
    gw.broadcastAnswers(json(200, answer));
    await expect(
      registerAgentKey(gw.api, { master: MASTER, masterPrivateKey: MASTER_KEY, masterVaultKey: VAULT, masterEncryptionPublicKey: MASTER_ENC_PUB, permissions: ["write_data"], expiresAtUnix: 2e9 }),
    ).rejects.toThrow(text);
  });
});

describe("key writes", () => {
  const AGENT = privateKeyAddress(AGENT_SIGNING);
  const write = { master: MASTER, masterPrivateKey: MASTER_KEY, agentAddress: AGENT };

  it.each([
    ["revoke", () => ({ run: revokeAgentKey, extra: {} }), "/zelk.agentkey.v1.MsgRevokeAgentKey", "zelk-revoke", 1_000_000n],
    ["limits", () => ({ run: updateAgentKey, extra: { expiresAtUnix: 0, totalLimitWei: "5", dailyLimitWei: "" } }), "/zelk.agentkey.v1.MsgUpdateAgentKey", "zelk-update", 1_000_000n],
    ["permissions", () => ({ run: updateAgentPermissions, extra: { permissions: ["manage_data", "share_data"] } }), "/zelk.agentkey.v1.MsgUpdateAgentKey", "zelk-update", 1_000_000n],
    ["token mode", () => ({ run: setTokenMode, extra: { mode: "all" } }), "/zelk.agentkey.v1.MsgSetTokenMode", "zelk-agent-set-token-mode", 300_000n],
    ["token removal", () => ({ run: removeTokenPolicy, extra: { token: "0x" + "Ab".repeat(20) } }), "/zelk.agentkey.v1.MsgRemoveTokenPolicy", "zelk-agent-remove-token-policy", 300_000n],
  ] as const)("%s sends its one message", async (_name, make, typeUrl, memo, gas) => {
    const gw = localGateway([MASTER]);
    const { run, extra } = make();
    await (run as (api: unknown, o: unknown) => Promise<unknown>)(gw.api, { ...write, ...extra });
    const [tx] = gw.sent();
    expect(tx!.messages.map((m) => m.typeUrl)).toEqual([typeUrl]);
    expect([tx!.memo, tx!.gas]).toEqual([memo, gas]);
    expect(stringField(tx!.messages[0]!.fields, 1)).toBe(addressToBech32(MASTER));
  });

  it("sends the token in lower case and the agent in bech32", async () => {
    const gw = localGateway([MASTER]);
    await setTokenPolicy(gw.api, { ...write, token: "0x" + "Ab".repeat(20), perActionLimit: "007", dailyLimit: "-1" });
    const f = gw.sent()[0]!.messages[0]!.fields;
    expect([stringField(f, 2), stringField(f, 3), stringField(f, 4), stringField(f, 5)]).toEqual([addressToBech32(AGENT), "0x" + "ab".repeat(20), "7", "-1"]);
  });

  it.each([
    ["0", true],
    ["-1", true],
    ["7", true],
    ["5", false],
  ])("a daily limit of %s after 7 used today is accepted: %s", async (daily, accepted) => {
    const gw = localGateway([MASTER]);
    const call = setTokenPolicy(gw.api, { ...write, token: "0x" + "ab".repeat(20), perActionLimit: "1", dailyLimit: daily, dailyUsed: "7" });
    if (accepted) await expect(call).resolves.toBeTruthy();
    else await expect(call).rejects.toThrow("daily limit is below today's usage (7)");
    expect(gw.sent()).toHaveLength(accepted ? 1 : 0);
  });

  it("refuses an unknown mode and a set without manage_data before sending", async () => {
    const gw = localGateway([MASTER]);
    await expect(setTokenMode(gw.api, { ...write, mode: "some" })).rejects.toThrow("unknown token mode: some");
    await expect(updateAgentPermissions(gw.api, { ...write, permissions: ["share_data"] })).rejects.toThrow("share_data requires manage_data");
    expect(gw.sent()).toHaveLength(0);
  });

  it("a refused revocation fails with the chain's text", async () => {
    const gw = localGateway([MASTER]);
    gw.broadcastAnswers(json(200, { code: 4, raw_log: "agent key not found" }));
    await expect(revokeAgentKey(gw.api, write)).rejects.toThrow("revoke_agent_key failed (code 4): agent key not found");
  });
});
