import { commandsSent, useFakeBridge } from "../testing/fakeBridge";
import { STORAGE_KEY, defaultState } from "./defaults";
import { loadState } from "./loadState";
import { saveState } from "./saveState";
import { decryptSecretField, encryptAgentSecrets, loadAssets, revealMnemonic } from "./sealing";
import type { DesktopState } from "./types";

function stateWithSecrets(): DesktopState {
  return {
    ...defaultState(),
    wallets: [
      { id: "wallet_1", name: "a", address: "0xA1", privateKey: "0x" + "11".repeat(32), mnemonic: "abandon ability able", createdAt: 1 },
      { id: "wallet_2", name: "b", address: "0xB2", privateKey: "safe:already", createdAt: 2 },
    ],
    agentSecrets: [{ master: "0xA1", address: "0xC3", signingPrivateKey: "sk", encryptionPrivateKey: "ek" }],
    assets: [
      { id: "f1", fileName: "a.txt", dataKeyBase64: "S0VZ", accessCode: "1234" },
      { id: "f2", fileName: "b.txt" },
    ],
  };
}

describe("saveState", () => {
  it("seals every secret and can open them again", async () => {
    const shell = useFakeBridge();
    await saveState(stateWithSecrets());
    const text = window.localStorage.getItem(STORAGE_KEY) ?? "";
    for (const secret of ["11".repeat(32), "abandon", "S0VZ", "1234", '"sk"', '"ek"']) expect(text).not.toContain(secret);
    const stored = loadState();
    expect(stored.wallets[0]?.privateKey.startsWith("safe:")).toBe(true);
    expect(stored.wallets[1]?.privateKey).toBe("safe:already");
    expect(stored.assets[0]).not.toHaveProperty("dataKeyBase64");
    expect(stored.assets[1]).toEqual({ id: "f2", fileName: "b.txt" });
    await expect(revealMnemonic(stored.wallets[0]!)).resolves.toBe("abandon ability able");
    await expect(decryptSecretField(stored.agentSecrets[0]!.signingPrivateKey)).resolves.toBe("sk");
    const opened = await loadAssets(stored.assets);
    expect(opened[0]).toEqual({ id: "f1", fileName: "a.txt", dataKeyBase64: "S0VZ", accessCode: "1234" });
    // The already sealed key is not sent to the store again: two wallet secrets, two agent
    // keys and one file's secrets.
    expect(commandsSent(shell).filter((c) => c === "encrypt_secret")).toHaveLength(5);
  });

  it.each([
    ["no bridge", null, "keyring_unavailable"],
    ["store unavailable", { safe_storage_available: () => false }, "keyring_unavailable"],
    ["store gives no answer", { encrypt_secret: () => "" }, "keyring_encrypt_failed"],
  ] as const)("with %s fails and leaves the stored document unchanged", async (_name, handlers, code) => {
    window.localStorage.setItem(STORAGE_KEY, '{"language":"en"}');
    if (handlers !== null) useFakeBridge(handlers);
    await expect(saveState(stateWithSecrets())).rejects.toThrow(code);
    expect(window.localStorage.getItem(STORAGE_KEY)).toBe('{"language":"en"}');
  });

  it("refuses without the store even when nothing needs sealing", async () => {
    useFakeBridge({ safe_storage_available: () => false });
    await expect(saveState(defaultState())).rejects.toThrow("keyring_unavailable");
    expect(window.localStorage.getItem(STORAGE_KEY)).toBeNull();
  });
});

describe("opening sealed values", () => {
  it.each([
    ["plain mnemonic", { mnemonic: "plain words" }, "plain words"],
    ["no mnemonic", {}, null],
  ])("revealMnemonic of a %s", async (_name, wallet, expected) => {
    useFakeBridge();
    await expect(revealMnemonic(wallet)).resolves.toBe(expected);
  });

  it("a value the store cannot open gives null, and a file record stays sealed", async () => {
    useFakeBridge();
    await expect(decryptSecretField("safe:not-sealed-here")).resolves.toBeNull();
    const sealed = [{ id: "f", secrets: "safe:not-sealed-here" }];
    await expect(loadAssets(sealed)).resolves.toEqual(sealed);
  });
});

describe("encryptAgentSecrets", () => {
  const records = [{ master: "0x1", address: "0x2", signingPrivateKey: "sk", encryptionPrivateKey: "ek" }];

  it("outside the desktop shell returns the records unchanged", async () => {
    await expect(encryptAgentSecrets(records)).resolves.toEqual(records);
  });

  it("fails without the secret store", async () => {
    useFakeBridge({ safe_storage_available: () => false });
    await expect(encryptAgentSecrets(records)).rejects.toThrow("keyring_unavailable");
  });
});
