import { bpsPercent, stakingRecordRows, statusLabel, unbondingText, validatorRows } from "./stakingView";

const OST = 10n ** 18n;

describe("the staking records of one kind", () => {
  const txs = [
    { type: "delegate", tx_id: "AA11BB22CC33DD44", block_height: 7, created_at_unix: 1_700_000_000, payload: { amount: String(1000n * OST), validator: "zelkvaloper1qqqqqqqqqqqqqqq9x" } },
    { type: "undelegate", tx_id: "EE55", payload: { value: String(2n * OST) }, auto_withdraw_wei: String(3n * OST) },
    { type: "withdraw_rewards", tx_id: "FF66", block_height: 9, payload: {} },
    { type: "send", tx_id: "0000", payload: { amount: "5" } },
  ];
  it("takes each transaction of its kind with its amount, validator and block", () => {
    const { rows, total } = stakingRecordRows("en", txs, "delegate");
    expect(total).toBe(1);
    expect(rows[0]).toMatchObject({ amount: "1000 ZELK", validator: "Validator zelkva...qq9x", block: "Block 7 · AA11BB...DD44" });
    expect(rows[0]!.time).not.toBe("");
    expect(stakingRecordRows("zh", txs, "delegate").rows[0]!.time).toMatch(/^2023\/11\/1[45] \d{2}:/);
  });
  it("reads the amount from the value when there is no amount, and the settled rewards", () => {
    const { rows } = stakingRecordRows("en", txs, "undelegate");
    expect(rows[0]).toMatchObject({ amount: "2 ZELK", validator: "", autoWithdraw: "Settled 3 ZELK of rewards inside this transaction", block: "Block — · EE55", time: "" });
  });
  it("writes no amount for a claim without one", () => {
    expect(stakingRecordRows("en", txs, "claim").rows[0]).toMatchObject({ amount: "", block: "Block 9 · FF66" });
  });
  it("shows the first 50 and counts them all", () => {
    const many = Array.from({ length: 60 }, (_, i) => ({ type: "delegate", tx_id: `T${i}`, payload: {} }));
    const { rows, total } = stakingRecordRows("en", many, "delegate");
    expect(rows).toHaveLength(50);
    expect(total).toBe(60);
    expect(rows[0]!.id).toBe("T0-0");
  });
});

describe("the validator rows", () => {
  it("take the operator address, else the owner's, and skip rows without either", () => {
    const rows = validatorRows([
      { operator_address: "zelkvaloper1a", status: "active", consensus: true, self_stake: "10", delegated_stake: "20", commission_rate_bps: 500, availability_score_bps: 9999, produced_blocks: 3 },
      { owner_address: "0xabc", status: "jailed" },
      { status: "active" },
      null,
    ]);
    expect(rows.map((r) => [r.address, r.active, r.consensus])).toEqual([
      ["zelkvaloper1a", true, true],
      ["0xabc", false, false],
    ]);
    expect(rows[0]).toMatchObject({ selfStakeWei: 10n, delegatedStakeWei: 20n, commissionBps: 500, availabilityBps: 9999, producedBlocks: 3 });
  });
  it.each([
    [500, "5.00%"],
    [9999, "99.99%"],
    [0, "0.00%"],
  ])("%i basis points read %s", (bps, want) => expect(bpsPercent(bps)).toBe(want));
  it.each([
    ["active", "en", "Active"],
    ["inactive", "zh", "未活跃"],
    ["jailed", "en", "jailed"],
  ] as const)("the status %s in %s reads %s", (status, locale, want) => expect(statusLabel(locale, status)).toBe(want));
});

it("the countdown of an unbonding entry", () => {
  expect(unbondingText("en", undefined, 100)).toBe("—");
  expect(unbondingText("en", 100, 100)).toBe("Arrived");
  expect(unbondingText("en", 100 + 3 * 86_400 + 3600, 100)).toBe("Remaining 3d 1h");
  expect(unbondingText("zh", 100 + 21 * 86_400, 100)).toBe("剩余 21 天 0 小时");
});
