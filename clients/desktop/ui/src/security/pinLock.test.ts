import vectors from "../../test/vectors/pin_hash.json";
import { fromBase64 } from "./pinHash";
import { constantTimeEqual, derivePinHash, hashesEqual } from "./pinHash";
import {
  ATTEMPTS_KEY,
  LOCK_KEY,
  PinError,
  STARTUP_KEY,
  isStartupLockEnabled,
  loadAttempts,
  loadLockConfig,
  pinLockoutRemainingMs,
  requirePin,
  savePin,
  setStartupLockEnabled,
  verifyPin,
} from "./pinLock";

describe("derivePinHash", () => {
  it.each(vectors.pbkdf2_hmac_sha256)("matches Python's hashlib for $pin, $iterations iterations", async (v) => {
    await expect(derivePinHash(v.pin, fromBase64(v.salt_base64), v.iterations)).resolves.toBe(v.hash_base64);
  });

  it("holds the vector of PIN 1234, 16 zero bytes and 210000 iterations", () => {
    expect(vectors.pbkdf2_hmac_sha256[0]).toMatchObject({ pin: "1234", salt_base64: "AAAAAAAAAAAAAAAAAAAAAA==", iterations: 210000 });
  });
});

describe("hash comparison", () => {
  it.each([
    [[1, 2, 3], [1, 2, 3], true],
    [[1, 2, 3], [1, 2, 4], false],
    [[1, 2, 3], [1, 2], false],
    [[], [], true],
    [[0], [], false],
  ])("%j = %j is %s", (a, b, equal) => {
    expect(constantTimeEqual(Uint8Array.from(a), Uint8Array.from(b))).toBe(equal);
  });

  it("never matches text that is not base64", () => {
    expect(hashesEqual("!!", "!!")).toBe(false);
  });
});

describe("the PIN lock", () => {
  afterEach(() => vi.useRealTimers());

  it("locks out after the sixth failure, doubling, and refuses even the right PIN meanwhile", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_700_000_000_000);
    await savePin("1234");
    for (let failure = 1; failure <= 5; failure++) {
      await expect(verifyPin("0000")).resolves.toBe(false);
      expect(pinLockoutRemainingMs()).toBe(0);
    }
    // step: what happens, the check's answer, the lock-out left afterwards, the failure count
    const steps: [string, () => void, string, boolean, number, number][] = [
      ["sixth failure", () => {}, "0000", false, 30_000, 6],
      ["right PIN while locked", () => vi.advanceTimersByTime(29_999), "1234", false, 1, 6],
      ["seventh failure once the lock ended", () => vi.advanceTimersByTime(1), "0000", false, 60_000, 7],
      ["right PIN just before the end", () => vi.advanceTimersByTime(59_999), "1234", false, 1, 7],
      ["eighth failure", () => vi.advanceTimersByTime(1), "0000", false, 120_000, 8],
      ["right PIN after the lock", () => vi.advanceTimersByTime(120_000), "1234", true, 0, 0],
      ["one failure after the reset costs nothing", () => {}, "0000", false, 0, 1],
    ];
    for (const [name, before, pin, answer, remaining, failures] of steps) {
      before();
      expect([name, await verifyPin(pin), pinLockoutRemainingMs(), loadAttempts().failures]).toEqual([name, answer, remaining, failures]);
    }
  }, 60_000);

  it("checks started together each count their failure", async () => {
    await savePin("1234");
    await Promise.all([verifyPin("1"), verifyPin("2"), verifyPin("3")]);
    expect(loadAttempts().failures).toBe(3);
  }, 60_000);

  it("stores salt, hash and iterations, and the right PIN clears the count", async () => {
    await savePin("2468");
    const config = loadLockConfig();
    expect(config?.iterations).toBe(210000);
    expect(fromBase64(config?.salt ?? "")).toHaveLength(16);
    expect(fromBase64(config?.hash ?? "")).toHaveLength(32);
    await verifyPin("1111");
    await expect(verifyPin("2468")).resolves.toBe(true);
    expect(JSON.parse(window.localStorage.getItem(ATTEMPTS_KEY) ?? "")).toEqual({ failures: 0, lockedUntil: 0 });
  }, 60_000);

  it.each([
    ["missing", null],
    ["not JSON", "{"],
    ["no salt", '{"hash":"x","iterations":1}'],
    ["zero iterations", '{"salt":"x","hash":"x","iterations":0}'],
    ["fractional iterations", '{"salt":"x","hash":"x","iterations":1.5}'],
    ["a stalling round count", '{"salt":"x","hash":"x","iterations":1e12}'],
  ])("a %s record means no PIN", async (_name, text) => {
    if (text !== null) window.localStorage.setItem(LOCK_KEY, text);
    expect(loadLockConfig()).toBeNull();
    await expect(verifyPin("anything")).resolves.toBe(true);
    expect(isStartupLockEnabled()).toBe(false);
  });

  it("requirePin runs the action only for the right, trimmed PIN", async () => {
    await expect(requirePin("1", () => "ran")).rejects.toMatchObject({ name: "PinError", code: "pin_not_configured", message: "no PIN is configured" });
    await savePin("1234");
    await expect(requirePin(" 1234 ", () => "ran")).resolves.toBe("ran");
    const wrong = requirePin("4321", () => "ran");
    await expect(wrong).rejects.toBeInstanceOf(PinError);
    await expect(wrong).rejects.toMatchObject({ code: "pin_wrong", message: "PIN verification failed" });
  }, 60_000);

  it.each([
    [null, true],
    ["1", true],
    ["0", false],
    ["junk", true],
  ])("start lock with the flag %s is %s", async (flag, expected) => {
    window.localStorage.setItem(LOCK_KEY, JSON.stringify({ salt: "AA==", hash: "AA==", iterations: 1 }));
    if (flag !== null) window.localStorage.setItem(STARTUP_KEY, flag);
    expect(isStartupLockEnabled()).toBe(expected);
    setStartupLockEnabled(!expected);
    expect(isStartupLockEnabled()).toBe(!expected);
  });
});
