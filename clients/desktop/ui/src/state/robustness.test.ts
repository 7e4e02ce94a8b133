import { randomJsonSource } from "../../test/randomJson";
import { ATTEMPTS_KEY, LOCK_KEY, isStartupLockEnabled, loadAttempts, loadLockConfig, pinLockoutRemainingMs } from "../security/pinLock";
import { STORAGE_KEY } from "./defaults";
import { loadState } from "./loadState";
import { MINING_EVENTS_KEY, loadMiningEvents } from "./miningEvents";
import { storedWalletCipher } from "./signers";

// Whatever local storage holds (another release, a damaged file, page code), reading it never
// throws and gives values of the documented shapes.
describe("reading damaged documents", () => {
  it.each([1, 2, 3, 4, 5, 6, 7, 8])("seed %i", (seed) => {
    const source = randomJsonSource(seed);
    for (let round = 0; round < 150; round++) {
      const text = () => (round % 10 === 0 ? source.text() : JSON.stringify(source.value()));
      for (const key of [STORAGE_KEY, LOCK_KEY, ATTEMPTS_KEY, MINING_EVENTS_KEY]) window.localStorage.setItem(key, text());
      const state = loadState();
      expect(Array.isArray(state.wallets) && Array.isArray(state.assets) && Array.isArray(state.hiddenTokens)).toBe(true);
      expect([typeof state.chainUrl, typeof state.testnetUrl, typeof state.mainnetUrl, typeof state.mining.stake]).toEqual(["string", "string", "string", "string"]);
      expect(state.network).toBe("testnet");
      const attempts = loadAttempts();
      expect([typeof attempts.failures, typeof attempts.lockedUntil]).toEqual(["number", "number"]);
      expect(pinLockoutRemainingMs()).toBeGreaterThanOrEqual(0);
      const config = loadLockConfig();
      if (config !== null) expect(config.iterations).toBeGreaterThan(0);
      expect(typeof isStartupLockEnabled()).toBe("boolean");
      expect(Array.isArray(loadMiningEvents())).toBe(true);
      const cipher = storedWalletCipher("0x");
      expect(cipher === null || cipher.startsWith("safe:")).toBe(true);
    }
  });
});
