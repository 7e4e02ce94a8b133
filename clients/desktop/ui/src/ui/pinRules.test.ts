import { failedPinText, lockoutSeconds, lockoutText, newPinError } from "./pinRules";

describe("the rules of a new PIN", () => {
  it.each([
    ["1234", "1234", null],
    ["  1234 ", "1234", null],
    ["1234", " 1234\t", null],
    ["abcd", "abcd", null],
    ["123", "123", "lock_err_short"],
    ["  12  ", "  12  ", "lock_err_short"],
    ["", "", "lock_err_short"],
    ["1 3", "1 3", "lock_err_short"],
    ["12345", "12346", "lock_err_mismatch"],
    ["1234", "", "lock_err_mismatch"],
  ])("%j confirmed by %j gives %s", (pin, confirm, expected) => {
    expect(newPinError(pin, confirm)).toBe(expected);
  });
});

describe("the lock-out line", () => {
  it.each([
    [30_000, 30],
    [29_001, 30],
    [29_000, 29],
    [1, 1],
    [0, 0],
    [-5, 0],
    [60_000, 60],
  ])("%i ms left shows %i seconds", (ms, seconds) => {
    expect(lockoutSeconds(ms)).toBe(seconds);
  });

  it("names the seconds in both languages, and a failure without a lock-out says the PIN is wrong", () => {
    expect(lockoutText("en", 30_000)).toBe("Too many attempts. Try again in 30s.");
    expect(lockoutText("zh", 1_500)).toContain("2");
    expect(lockoutText("zh", 1_500)).not.toContain("{seconds}");
    expect(failedPinText("en", 0)).toBe("Wrong PIN");
    expect(failedPinText("en", 59_500)).toBe("Too many attempts. Try again in 60s.");
  });
});
