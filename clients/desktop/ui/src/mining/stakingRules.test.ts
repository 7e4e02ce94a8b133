import { MIN_DELEGATION_WEI, checkStakeAmount, claimFingerprint, delegationShareWei, stakeFingerprint, stakingRecordKind, unbondingLeft } from "./stakingRules";

const OST = 10n ** 18n;

describe("the amount a delegation or an undelegation confirms", () => {
  const cases: { name: string; action: "delegate" | "undelegate"; text: string; delegated: bigint; want: bigint | string }[] = [
    { name: "exactly the minimum may be delegated", action: "delegate", text: "1000", delegated: 0n, want: MIN_DELEGATION_WEI },
    { name: "one wei under the minimum may not", action: "delegate", text: "999.999999999999999999", delegated: 0n, want: "st_err_min" },
    { name: "eighteen decimals are kept", action: "delegate", text: "1000.000000000000000001", delegated: 0n, want: MIN_DELEGATION_WEI + 1n },
    { name: "nineteen decimals are no amount", action: "delegate", text: "1000.0000000000000000001", delegated: 0n, want: "wallet_err_amount" },
    { name: "zero is no amount", action: "undelegate", text: "0", delegated: 5n * OST, want: "wallet_err_amount" },
    { name: "an empty field is no amount", action: "delegate", text: "", delegated: 0n, want: "wallet_err_amount" },
    { name: "letters are no amount", action: "delegate", text: "12a", delegated: 0n, want: "wallet_err_amount" },
    { name: "a negative text is no amount", action: "undelegate", text: "-1", delegated: 5n * OST, want: "wallet_err_amount" },
    { name: "an undelegation below the minimum is allowed", action: "undelegate", text: "1.5", delegated: 5n * OST, want: 15n * 10n ** 17n },
    { name: "the whole delegation may be redeemed", action: "undelegate", text: "5", delegated: 5n * OST, want: 5n * OST },
    { name: "more than the delegation may not", action: "undelegate", text: "5.000000000000000001", delegated: 5n * OST, want: "st_err_over" },
  ];
  it.each(cases)("$name", ({ action, text, delegated, want }) => {
    const got = checkStakeAmount(action, text, delegated);
    if (typeof want === "string") expect(got).toEqual({ ok: false, error: want });
    else expect(got).toEqual({ ok: true, wei: want });
  });
});

describe("the quick shares of a delegation", () => {
  it.each([
    { delegated: 1n, percent: 20, want: 0n },
    { delegated: 1n, percent: 100, want: 1n },
    { delegated: 999n, percent: 50, want: 499n },
    { delegated: 10n * OST, percent: 20, want: 2n * OST },
    { delegated: 0n, percent: 100, want: 0n },
  ])("$percent% of $delegated wei is $want", ({ delegated, percent, want }) => {
    expect(delegationShareWei(delegated, percent)).toBe(want);
  });
});

describe("the kind of a staking transaction", () => {
  it.each([
    ["delegate", "delegate"],
    ["/cosmos.staking.v1beta1.MsgDelegate", "delegate"],
    ["undelegate", "undelegate"],
    ["MsgUndelegate", "undelegate"],
    ["withdraw_rewards", "claim"],
    ["/cosmos.distribution.v1beta1.MsgWithdrawDelegatorReward", "claim"],
    ["send", null],
    ["register_miner", null],
    [42, null],
  ])("%s is %s", (type, want) => {
    expect(stakingRecordKind(type)).toBe(want);
  });
});

describe("the time left on an unbonding entry", () => {
  const now = 1_700_000_000;
  it.each([
    { at: undefined, want: { state: "none" } },
    { at: 0, want: { state: "none" } },
    { at: "soon", want: { state: "none" } },
    { at: now, want: { state: "ready" } },
    { at: now - 10, want: { state: "ready" } },
    { at: now + 2 * 86_400 + 5 * 3600 + 7 * 60, want: { state: "left", text: "2d 5h" } },
    { at: now + 5 * 3600 + 7 * 60 + 9, want: { state: "left", text: "5h 7m" } },
    { at: now + 7 * 60 + 9, want: { state: "left", text: "7m 9s" } },
    { at: String(now + 9), want: { state: "left", text: "0m 9s" } },
  ])("matures at $at", ({ at, want }) => {
    expect(unbondingLeft(at, now, "en")).toEqual(want);
  });
  it("writes the units in Chinese on Chinese pages", () => {
    expect(unbondingLeft(now + 21 * 86_400, now, "zh")).toEqual({ state: "left", text: "21 天 0 小时" });
    expect(unbondingLeft(now + 7 * 60 + 9, now, "zh")).toEqual({ state: "left", text: "7 分 9 秒" });
  });
});

it("the authorisation fingerprints name the action, the validator and the amount", () => {
  expect(stakeFingerprint("delegate", "zelkvaloper1x", 1000n * OST)).toBe(`stake:delegate:zelkvaloper1x:${1000n * OST}`);
  expect(claimFingerprint("zelkvaloper1x")).toBe("claim-reward:zelkvaloper1x");
});
