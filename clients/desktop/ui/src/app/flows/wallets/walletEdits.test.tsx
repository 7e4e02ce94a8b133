// The wallet list's edits through the root's store, over the fake shell's secret store: a
// sub-address on the phrase's next free index, sealed and selected; a trimmed rename; the
// deletion proposals the frame's confirmation shows.
import { act } from "react";
import { harness, Hooks } from "../../../../test/app/rootHarness";
import { useFakeBridge } from "../../../testing/fakeBridge";
import { deriveSigningKeyFromMnemonic } from "../../../keys/mnemonic";
import { decryptSecretField, encryptWalletRecord } from "../../../state/sealing";
import type { WalletRecord } from "../../../state/types";
import { walletSeedId } from "../../../state/wallets";
import { useWalletEdits, type WalletEdits } from "./useWalletEdits";
import { selectNoticeText } from "../../store/selectors";

const PHRASE = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

async function setup(wallets: WalletRecord[]) {
  const h = harness({ desktop: { wallets, selectedWalletId: wallets[0]?.id ?? "" } });
  let edits: WalletEdits | undefined;
  const view = await h.mount(<Hooks run={() => void (edits = useWalletEdits())} />);
  return { h, edits: () => edits!, view };
}

async function phraseWallet(id: string, index: number, seedId?: string): Promise<WalletRecord> {
  const key = deriveSigningKeyFromMnemonic(PHRASE, index);
  return encryptWalletRecord({ id, name: id, address: key.address, privateKey: key.privateKey, mnemonic: PHRASE, ...(seedId ? { seedId } : {}), hdIndex: index, createdAt: 0 });
}

describe("the wallet list's edits", () => {
  it("derives the phrase's next free address, sealed, named by its index, selected, in the head's family", async () => {
    useFakeBridge();
    const seed = await walletSeedId(PHRASE);
    // The head has no stored seed id yet; index 2 is already here as an imported key.
    const head = await phraseWallet("head", 0);
    const two = deriveSigningKeyFromMnemonic(PHRASE, 2);
    const imported: WalletRecord = { id: "imp", name: "", address: two.address.toLowerCase(), privateKey: "", createdAt: 0 };
    const sub1 = await phraseWallet("sub1", 1, seed);
    const { h, edits, view } = await setup([head, imported, sub1]);
    await act(async () => edits().derive("head"));
    const wallets = h.store.getState().desktop.wallets;
    expect(wallets).toHaveLength(4);
    const made = wallets[3]!;
    expect(made).toMatchObject({ name: "Sub-address 3", hdIndex: 3, seedId: seed, address: deriveSigningKeyFromMnemonic(PHRASE, 3).address });
    expect(made.privateKey.startsWith("safe:") && made.mnemonic?.startsWith("safe:")).toBe(true);
    await expect(decryptSecretField(made.privateKey)).resolves.toBe(deriveSigningKeyFromMnemonic(PHRASE, 3).privateKey);
    expect(wallets[0]?.seedId).toBe(seed);
    expect(h.store.getState()).toMatchObject({ busy: "", desktop: { selectedWalletId: made.id } });
    // Becoming the current wallet is said, not done in silence.
    expect(selectNoticeText(h.store.getState())).toBe("Created Sub-address 3. It is now the current wallet; the wallet switcher at the top goes back to another.");
    await view.unmount();
  });

  it("refuses a wallet without a readable phrase and changes nothing", async () => {
    useFakeBridge({ decrypt_secret: () => "" });
    const head = { id: "k", name: "Key", address: "0x" + "1".repeat(40), privateKey: "safe:AAAA", mnemonic: "safe:BBBB", createdAt: 0 };
    const { h, edits, view } = await setup([head]);
    await act(async () => edits().derive("k"));
    expect(h.store.getState().desktop.wallets).toEqual([head]);
    expect(selectNoticeText(h.store.getState())).toBe("This wallet has no mnemonic; cannot derive a sub-address");
    await view.unmount();
  });

  it("renames with the trimmed name, ignores a blank one, and proposes one wallet or its family for deletion", async () => {
    useFakeBridge();
    const seed = await walletSeedId(PHRASE);
    const wallets = [await phraseWallet("a", 0, seed), await phraseWallet("b", 1, seed), { id: "k", name: "Key", address: "0x" + "2".repeat(40), privateKey: "", createdAt: 0 }];
    const { h, edits, view } = await setup(wallets);
    await act(async () => edits().rename("b", "  Travel "));
    expect(h.store.getState().desktop.wallets.map((w) => w.name)).toEqual(["a", "Travel", "Key"]);
    expect(selectNoticeText(h.store.getState())).toBe("Wallet renamed");
    await act(async () => h.actions.clearNotice());
    await act(async () => edits().rename("b", "   "));
    expect(h.store.getState().desktop.wallets[1]?.name).toBe("Travel");
    expect(selectNoticeText(h.store.getState())).toBe("");
    await act(async () => edits().removeFamily("a"));
    expect(h.store.getState().walletsToDelete).toEqual(["a", "b"]);
    await act(async () => edits().remove("a"));
    expect(h.store.getState().walletsToDelete).toEqual(["a"]);
    await act(async () => edits().removeFamily("k"));
    expect(h.store.getState().walletsToDelete).toEqual(["k"]);
    await view.unmount();
  });
});
