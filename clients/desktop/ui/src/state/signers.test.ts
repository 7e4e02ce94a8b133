import { useFakeBridge } from "../testing/fakeBridge";
import { STORAGE_KEY } from "./defaults";
import {
  WALLET_LOCKED,
  WALLET_LOCKED_IN_MAIN,
  ensureTxSigner,
  ensureWalletEncryptionPublicKey,
  ensureWalletVaultKey,
  forgetTxSigners,
  openSealedWallet,
  requireTxSigner,
  storedWalletCipher,
  txSigners,
  walletEcdhProvider,
} from "./signers";
import { walletDisplayName, walletSeedId } from "./wallets";

function storeWallets(wallets: unknown[]) {
  window.localStorage.setItem(STORAGE_KEY, JSON.stringify({ wallets }));
}

beforeEach(() => txSigners.clear());

describe("native signer adapters", () => {
  it("unlocks with the sealed key and signs through the native signer", async () => {
    storeWallets([{ address: "0xAbC", privateKey: "safe:cipher" }]);
    const shell = useFakeBridge({
      signer_unlock: ({ address, cipher }) => (address === "0xabc" && cipher === "safe:cipher" ? { compressedPublicKey: "0x02aa" } : null),
      signer_sign_digest: ({ digest_hex }) => (digest_hex === "0102" ? "ff".repeat(65) : ""),
    });
    const signer = await requireTxSigner({ address: "0xabc" });
    expect(signer.compressedPublicKey).toBe("0x02aa");
    await expect(signer.signDigest(new Uint8Array([1, 2]))).resolves.toEqual(new Uint8Array(65).fill(255));
    expect(await ensureTxSigner({ address: "0xABC" })).toBe(signer);
    expect(shell.calls.filter((c) => c.command === "signer_unlock")).toHaveLength(1);
  });

  it.each([
    ["a plain stored key", [{ address: "0x1", privateKey: "0x" + "22".repeat(32) }], {}],
    ["no stored wallet", [], {}],
    [
      "a refused unlock",
      [{ address: "0x1", privateKey: "safe:c" }],
      {
        signer_unlock: () => {
          throw "bad cipher";
        },
      },
    ],
  ] as const)("gives no signer for %s", async (_name, wallets, handlers) => {
    storeWallets([...wallets]);
    const shell = useFakeBridge(handlers);
    await expect(ensureTxSigner({ address: "0x1" })).resolves.toBeNull();
    await expect(requireTxSigner({ address: "0x1" })).rejects.toThrow(WALLET_LOCKED);
    if (wallets.length === 0 || !wallets[0]!.privateKey.startsWith("safe:")) {
      expect(shell.calls.some((c) => c.command === "signer_unlock")).toBe(false);
    }
  });

  it("opens a wallet not yet open in the native signer before reading its encryption key", async () => {
    storeWallets([{ address: "0xA1", privateKey: "safe:new" }]);
    let open = false;
    const shell = useFakeBridge({
      signer_unlock: ({ cipher }) => {
        open = cipher === "safe:new";
        return open ? { compressedPublicKey: "0x02bb" } : null;
      },
      signer_encryption_public_key: () => (open ? "0x03cc" : ""),
    });
    await expect(ensureWalletEncryptionPublicKey({ address: "0xa1" })).resolves.toBe("0x03cc");
    await expect(ensureWalletEncryptionPublicKey({ address: "0xa1" })).resolves.toBe("0x03cc");
    expect(shell.calls.filter((c) => c.command === "signer_unlock")).toHaveLength(1);
    // Once open, a wallet the signer locks again is not reopened behind the person's back.
    open = false;
    await expect(ensureWalletEncryptionPublicKey({ address: "0xa1" })).resolves.toBeNull();
    expect(shell.calls.filter((c) => c.command === "signer_unlock")).toHaveLength(1);
  });

  it("opens a wallet again once the native signer locked every wallet and the page forgot them", async () => {
    storeWallets([{ address: "0xA2", privateKey: "safe:kept" }]);
    let open = false;
    const shell = useFakeBridge({
      signer_unlock: ({ cipher }) => {
        open = cipher === "safe:kept";
        return open ? { compressedPublicKey: "0x02ee" } : null;
      },
      signer_vault_key: () => (open ? "ab".repeat(32) : ""),
    });
    await expect(requireTxSigner({ address: "0xa2" })).resolves.toBeTruthy();
    await expect(ensureWalletVaultKey({ address: "0xa2" }, "http://gw")).resolves.toEqual(new Uint8Array(32).fill(0xab));
    // The lock wipes the key natively; the page forgets its signer with it.
    open = false;
    forgetTxSigners();
    await expect(ensureWalletVaultKey({ address: "0xa2" }, "http://gw")).resolves.toEqual(new Uint8Array(32).fill(0xab));
    expect(shell.calls.filter((c) => c.command === "signer_unlock")).toHaveLength(2);
    open = false;
    forgetTxSigners(["0xA2"]);
    await expect(requireTxSigner({ address: "0xA2" })).resolves.toBeTruthy();
    expect(shell.calls.filter((c) => c.command === "signer_unlock")).toHaveLength(3);
  });

  it("opens a wallet just sealed before the state holds it, and never a plain key", async () => {
    storeWallets([]);
    const shell = useFakeBridge({ signer_unlock: ({ cipher }) => (cipher === "safe:fresh" ? { compressedPublicKey: "0x02dd" } : null) });
    await openSealedWallet({ address: "0xF1", privateKey: "safe:fresh" });
    expect((await ensureTxSigner({ address: "0xf1" }))?.compressedPublicKey).toBe("0x02dd");
    await openSealedWallet({ address: "0xF2", privateKey: "0x" + "33".repeat(32) });
    expect(shell.calls.filter((c) => c.command === "signer_unlock").map((c) => c.args)).toEqual([{ address: "0xF1", cipher: "safe:fresh" }]);
  });

  it("never reads a plain key as a cipher", () => {
    storeWallets([{ address: "0x1", privateKey: "deadbeef" }]);
    expect(storedWalletCipher("0x1")).toBeNull();
  });

  it("the shared secret fails when the native signer answers nothing", async () => {
    useFakeBridge({ signer_ecdh_shared_secret: ({ peer_public_key }) => (peer_public_key === "02ok" ? "0a0b" : null) });
    const ecdh = walletEcdhProvider({ address: "0x1" });
    await expect(ecdh?.("02ok")).resolves.toEqual(new Uint8Array([10, 11]));
    await expect(ecdh?.("02no")).rejects.toThrow(WALLET_LOCKED_IN_MAIN);
    expect(walletEcdhProvider({ address: "0x1" })).toBeDefined();
  });

  it.each([
    ["an answer", "0xc0ffee", "https://g/rpc", new Uint8Array([0xc0, 0xff, 0xee])],
    ["no answer", null, "https://g/rpc", null],
    ["no chain URL", "0xc0ffee", "", null],
  ])("vault key with %s", async (_name, answer, url, expected) => {
    useFakeBridge({ signer_vault_key: () => answer });
    await expect(ensureWalletVaultKey({ address: "0x1" }, url)).resolves.toEqual(expected);
  });
});

describe("wallet names", () => {
  it("seed ids ignore surrounding and repeated white space", async () => {
    const clean = await walletSeedId("abandon ability able");
    expect(clean).toMatch(/^[0-9a-f]{32}$/);
    await expect(walletSeedId("  abandon   ability\table \n")).resolves.toBe(clean);
    await expect(walletSeedId("abandon ability")).resolves.not.toBe(clean);
  });

  it.each([
    [{ name: "Savings", mnemonic: "m" }, "Savings"],
    [{ name: "  Trading ", mnemonic: undefined }, "Trading"],
    [{ name: "Imported Wallet 3" }, "Imported"],
    [{ name: "导入的钱包2" }, "Imported"],
    [{ name: "   " }, "Imported"],
    [{ name: "Imported Wallet X" }, "Imported Wallet X"],
  ])("%j shows %s", (wallet, expected) => {
    expect(walletDisplayName(wallet as { name: string; mnemonic?: string }, "Imported")).toBe(expected);
  });
});
