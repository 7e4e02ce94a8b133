// The flows reach the desktop only through the services the root gives them: with stand-in
// services and no desktop shell at all, each flow's desktop work lands in those services.
import { act } from "react";
import { Hooks, harness, settle } from "../../../test/app/rootHarness";
import type { SecurityServices } from "../services/securityServices";
import type { SealingServices } from "../services/rootServices";
import { useSecuritySettings, type SecuritySettings } from "./security/useSecuritySettings";
import { usePinSetupGate } from "./security/usePinSetupGate";
import { useLockFlows } from "./security/useLockFlows";
import { useKeyReveal, type KeyReveal } from "./wallets/useKeyReveal";
import { useWalletActions, type WalletActions } from "./wallets/useWalletActions";

// A security service that records each call by name and answers as told.
function recordingSecurity(answers: Partial<SecurityServices> = {}) {
  const calls: string[] = [];
  const note =
    <T,>(name: string, value: T) =>
    (..._args: unknown[]) => (calls.push(name), value);
  const security: SecurityServices = {
    keyfileState: note("keyfileState", Promise.resolve(null)),
    pinIsSet: note("pinIsSet", Promise.resolve(false)),
    pinFailures: note("pinFailures", Promise.resolve(0)),
    pinLockoutMs: note("pinLockoutMs", Promise.resolve(0)),
    checkPin: note("checkPin", Promise.resolve("ok" as const)),
    keyfileNeedsWrap: note("keyfileNeedsWrap", Promise.resolve(false)),
    wrapKeyfile: note("wrapKeyfile", Promise.resolve("wrapped" as const)),
    storePin: note("storePin", Promise.resolve("wrapped" as const)),
    unwrapKeyfile: note("unwrapKeyfile", Promise.resolve(true)),
    lockKeys: note("lockKeys", Promise.resolve()),
    openKeyfile: note("openKeyfile", Promise.resolve(true)),
    pinSetupWanted: note("pinSetupWanted", true),
    setStartupLockEnabled: note("setStartupLockEnabled", undefined),
    payAuthEnabled: note("payAuthEnabled", true),
    setPayAuthEnabled: note("setPayAuthEnabled", undefined),
    quickPayMinutes: note("quickPayMinutes", 5),
    setQuickPayMinutes: note("setQuickPayMinutes", undefined),
    setClipboardWatchEnabled: note("setClipboardWatchEnabled", undefined),
    forgetApproval: note("forgetApproval", undefined),
    ...answers,
  };
  return { security, calls };
}

beforeEach(() => {
  delete (window as { zelkDesktop?: unknown }).zelkDesktop;
});

describe("the flows over their services alone", () => {
  it("the security settings change the PIN, the lock and the payment preferences through the security service", async () => {
    const { security, calls } = recordingSecurity();
    const forgot: string[] = [];
    const h = harness({ facts: { pinConfigured: true, startupLock: false }, services: { security, forgetSigners: () => forgot.push("all") } });
    let settings: SecuritySettings | null = null;
    const view = await h.mount(<Hooks run={() => void (settings = useSecuritySettings())} />);
    expect(settings!.payAuth).toBe(true);
    expect(settings!.quickPayMinutes).toBe(5);
    await act(async () => {
      await settings!.onStartupLock(true, "2468");
      await settings!.onSetPin("1357");
      settings!.onPayAuth(false);
      await settings!.onLockNow();
    });
    expect(calls.filter((c) => !["payAuthEnabled", "quickPayMinutes"].includes(c))).toEqual([
      "keyfileNeedsWrap",
      "setStartupLockEnabled",
      "forgetApproval",
      "storePin",
      "setStartupLockEnabled",
      "forgetApproval",
      "setPayAuthEnabled",
      "forgetApproval",
      "lockKeys",
    ]);
    expect(forgot).toEqual(["all"]);
    expect(h.store.getState().lock.unlocked).toBe(false);
    await view.unmount();
  });

  it("the first-PIN screen is wanted as the security service says, and the lock screen opens the key file through it", async () => {
    const { security, calls } = recordingSecurity();
    const h = harness({ facts: { pinConfigured: false }, services: { security } });
    let gate: { wanted: boolean } = { wanted: false };
    let unlock: ((pin: string) => Promise<void>) | null = null;
    const view = await h.mount(
      <Hooks
        run={() => {
          gate = usePinSetupGate();
          unlock = useLockFlows();
        }}
      />,
    );
    await settle();
    expect(gate.wanted).toBe(true);
    await act(async () => unlock!("2468"));
    expect(calls).toEqual(expect.arrayContaining(["pinIsSet", "pinSetupWanted", "keyfileState", "openKeyfile"]));
    await view.unmount();
  });

  it("a revealed key is copied through the services' secret copy, and a refused copy is told", async () => {
    const copied: string[] = [];
    const h = harness({ services: { copySecret: async (text) => void copied.push(text) } });
    let reveal: KeyReveal | null = null;
    const view = await h.mount(<Hooks run={() => void (reveal = useKeyReveal("en", []))} />);
    await act(async () => reveal!.copySecret("key", "0xsecret"));
    expect(copied).toEqual(["0xsecret"]);
    expect(reveal!.copiedKey).toBe("key");
    await view.unmount();

    const refusing = harness({ services: { copySecret: async () => Promise.reject(new Error("no native copy")) } });
    const again = await refusing.mount(<Hooks run={() => void (reveal = useKeyReveal("en", []))} />);
    await act(async () => reveal!.copySecret("key", "0xsecret"));
    expect(reveal!.error).toContain("no native copy");
    await again.unmount();
  });

  it("a new wallet is sealed and opened in the signer through the services", async () => {
    const sealed: string[] = [];
    const opened: string[] = [];
    const sealing: SealingServices = {
      sealValue: async (v) => v,
      sealWallet: async (w) => (sealed.push(w.address), { ...w, privateKey: `safe:${w.address}`, mnemonic: "safe:phrase" }),
      openField: async () => null,
      revealMnemonic: async () => null,
      openAssets: async (a) => [...a],
    };
    const h = harness({ services: { sealing, openSealedWallet: async (w) => void opened.push(w.privateKey) } });
    let wallets: WalletActions | null = null;
    const view = await h.mount(<Hooks run={() => void (wallets = useWalletActions())} />);
    await act(async () => wallets!.create("Main"));
    const made = h.store.getState().desktop.wallets;
    expect(made).toHaveLength(1);
    expect(sealed).toEqual([made[0]!.address]);
    expect(opened).toEqual([`safe:${made[0]!.address}`]);
    expect(made[0]!.privateKey).toBe(`safe:${made[0]!.address}`);
    await view.unmount();
  });
});
