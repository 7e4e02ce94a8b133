import { advancedFieldError, capacityFieldText, capacityFromField, stakeConfigModel, type StakeConfigInput } from "./stakeConfigModel";

const OST = 10n ** 18n;
const GB = 1e9;
const TB = 1e12;
const GIB = 2 ** 30;
const TIB = 2 ** 40;

function input(over: Partial<StakeConfigInput> & { params?: Record<string, unknown>; stake?: string; capacity?: number } = {}): StakeConfigInput {
  return {
    config: { stake: over.stake ?? "", capacity: over.capacity ?? 0 },
    chainStatus: { params: over.params ?? {} },
    minerStats: over.minerStats ?? null,
    stakeRequiredWei: over.stakeRequiredWei ?? 500n * OST,
    balanceWei: over.balanceWei === undefined ? null : over.balanceWei,
    diskFreeBytes: over.diskFreeBytes ?? 0,
  };
}

describe("the TiB/GiB capacity field", () => {
  it.each([
    { bytes: 1.2346 * TIB, unit: "TiB", shown: "1.2346" },
    { bytes: 1234.56 * GIB, unit: "GiB", shown: "1234.56" },
    { bytes: 0, unit: "TiB", shown: "0" },
    { bytes: 400 * GIB, unit: "TiB", shown: "0.3906" },
    { bytes: 400 * GB, unit: "GiB", shown: "372.529" },
  ] as const)("$bytes bytes read $shown in $unit", ({ bytes, unit, shown }) => expect(capacityFieldText(bytes, unit)).toBe(shown));
  it.each([
    { text: "1.5", unit: "TiB", bytes: 1.5 * TIB },
    { text: "500", unit: "GiB", bytes: 500 * GIB },
    { text: "0.1", unit: "TiB", bytes: Math.round(0.1 * TIB) },
    // A cleared field, and the empty text a number field reads while "-" or "1e" is typed.
    { text: "", unit: "GiB", bytes: null },
    { text: "  ", unit: "TiB", bytes: null },
    { text: "0", unit: "TiB", bytes: 0 },
    { text: "-1", unit: "TiB", bytes: null },
    { text: "abc", unit: "TiB", bytes: null },
  ] as const)("typing $text in $unit stores $bytes", ({ text, unit, bytes }) => expect(capacityFromField(text, unit)).toBe(bytes));
  it("switching the unit keeps the bytes", () => {
    const bytes = capacityFromField("1.5", "TiB")!;
    expect(capacityFromField(capacityFieldText(bytes, "GiB"), "GiB")).toBe(bytes);
  });
});

describe("the stake field's checks", () => {
  it.each([
    { stake: "1.5", hint: "min_stake_min_hint", blocked: "min_stake_min_hint", note: "valid but below the floor" },
    { stake: "600.5", hint: null, blocked: null, note: "valid above the floor" },
    // A text no amount is read from is 0: the button asks for an amount, the field says why.
    { stake: ".5", hint: "min_stake_invalid", blocked: "min_stake_need_amount", note: "a leading point" },
    { stake: "5.", hint: "min_stake_invalid", blocked: "min_stake_invalid", note: "a trailing point" },
    { stake: "1." + "1".repeat(19), hint: "min_stake_invalid", blocked: "min_stake_need_amount", note: "nineteen decimals" },
    { stake: "", hint: "min_stake_min_hint", blocked: "min_stake_need_amount", note: "an empty text asks for an amount" },
  ])("$note ($stake)", ({ stake, hint, blocked }) => {
    const m = stakeConfigModel(input({ stake }));
    expect(m.stakeHint).toBe(hint);
    expect(m.stakeBlocked).toBe(blocked);
  });
  it("over the balance is refused; an unknown balance refuses nothing", () => {
    expect(stakeConfigModel(input({ stake: "700", balanceWei: 600n * OST })).stakeHint).toBe("min_stake_over_balance");
    expect(stakeConfigModel(input({ stake: "700", balanceWei: null })).stakeHint).toBeNull();
  });
  it.each([
    { param: String(300n * OST), floor: 500n * OST, notice: false },
    { param: { denom: "wei", amount: String(800n * OST) }, floor: 800n * OST, notice: true },
  ])("a chain stake parameter of $param gives the floor $floor", ({ param, floor, notice }) => {
    const m = stakeConfigModel(input({ params: { min_miner_stake: param } }));
    expect(m.floorWei).toBe(floor);
    expect(m.chainFloorNotice).toBe(notice);
  });
  it("a registered miner's stake is an addition: no floor for it, the planned stake adds up, no presets", () => {
    const m = stakeConfigModel(input({ stake: "10", minerStats: { miner_address: "0xabc", stake: String(600n * OST), capacity_bytes: 100 * GB }, capacity: 100 * GB }));
    expect(m.stakeHint).toBeNull();
    expect(m.plannedStakeWei).toBe(610n * OST);
    expect(m.presets).toEqual([]);
    expect(m.capacityPending).toBe(false);
  });
});

describe("the capacity bounds, errors and chips", () => {
  it("used bytes above the chain minimum raise the lower bound", () => {
    const m = stakeConfigModel(input({ params: { min_miner_capacity_bytes: 10 * GB }, minerStats: { miner_address: "0xa", stake: String(600n * OST), used_bytes: 50 * GB }, diskFreeBytes: 2 * TB }));
    expect(m.bounds.min).toBe(50 * GB);
  });
  it("little disk under much stored data inverts the bounds", () => {
    const m = stakeConfigModel(input({ params: { min_miner_capacity_bytes: 10 * GB }, minerStats: { miner_address: "0xa", stake: String(600n * OST), used_bytes: 50 * GB }, diskFreeBytes: 20 * GB }));
    expect(m.boundsInverted).toBe(true);
  });
  it.each([
    { note: "below the stored bytes", capacity: 10 * GB, used: 20 * GB, free: 0, errors: ["min_capacity_below_used"] },
    { note: "above the free disk", capacity: 700 * GB, used: 0, free: 600 * GB, errors: ["min_capacity_over_disk", "min_capacity_over_stake"] },
    { note: "above what the stake covers", capacity: 550 * GB, used: 0, free: 0, errors: ["min_capacity_over_stake"] },
    { note: "below the chain minimum", capacity: 1 * GB, used: 0, free: 0, errors: ["min_capacity_below_min"] },
    { note: "within every bound", capacity: 400 * GB, used: 0, free: 600 * GB, errors: [] },
  ])("a capacity $note", ({ capacity, used, free, errors }) => {
    const stats = used > 0 ? { miner_address: "0xa", stake: String(500n * OST), used_bytes: used } : null;
    const m = stakeConfigModel(input({ capacity, diskFreeBytes: free, minerStats: stats, params: { min_miner_capacity_bytes: 5 * GB } }));
    expect(m.capacityErrors).toEqual(errors);
  });
  it("the stake chips of a new miner: the floor, and the stake that covers the capacity", () => {
    const m = stakeConfigModel(input({ capacity: 800 * GB }));
    expect(m.stakeChips).toEqual([
      { key: "min_stake_chip_min", wei: 500n * OST },
      { key: "min_stake_chip_cover", wei: 800n * OST },
    ]);
  });
  it("the stake chips of a staked miner: back to the floor and the capacity gap", () => {
    const m = stakeConfigModel(input({ minerStats: { miner_address: "0xa", stake: String(400n * OST) }, diskFreeBytes: 900 * GB }));
    expect(m.stakeChips).toEqual([
      { key: "min_stake_chip_floor_gap", wei: 100n * OST },
      { key: "min_stake_chip_disk_gap", wei: 500n * OST },
    ]);
  });
});

describe("the presets of a miner not yet registered", () => {
  it("take the floor, fill the disk or stake the whole balance", () => {
    const m = stakeConfigModel(input({ balanceWei: 2000n * OST + 5n, diskFreeBytes: 1500 * GB }));
    expect(m.presets.map((p) => [p.key, p.stakeWei, p.capacityBytes, p.enabled])).toEqual([
      ["min_pair_preset_min", 500n * OST, 500 * GB, true],
      ["min_pair_preset_full", 1500n * OST, 1500 * GB, true],
      ["min_pair_preset_allin", 2000n * OST, 1500 * GB, true],
    ]);
  });
  it("a balance that cannot fill the disk disables that preset with its reason", () => {
    const m = stakeConfigModel(input({ balanceWei: 300n * OST, diskFreeBytes: 1500 * GB }));
    const full = m.presets.find((p) => p.key === "min_pair_preset_full")!;
    expect([full.enabled, full.note]).toEqual([false, "min_pair_preset_full_short"]);
    expect(m.presets.find((p) => p.key === "min_pair_preset_allin")!.enabled).toBe(false);
  });
  it("an unknown balance leaves the fill-disk preset enabled", () => {
    const m = stakeConfigModel(input({ balanceWei: null, diskFreeBytes: 1500 * GB }));
    expect(m.presets.find((p) => p.key === "min_pair_preset_full")!.enabled).toBe(true);
  });
});

describe("the advanced fields' checks", () => {
  it.each([
    ["addr", "", null],
    ["addr", ":9090", null],
    ["addr", "[::1]:9090", null],
    ["addr", "node-1.local:8080", null],
    ["addr", "9090", "min_err_listen_format"],
    ["endpoint", "http://1.2.3.4:9090", null],
    ["endpoint", "ftp://host", "min_err_endpoint_format"],
    ["p2pListen", "", null],
    ["p2pListen", "/ip4/0.0.0.0/tcp/4001", null],
    ["p2pListen", "/ip4/0.0.0.0", "min_err_multiaddr"],
    ["p2pPeers", "/ip4/1.2.3.4/tcp/1, /dns4/a.b/tcp/2", null],
    ["p2pPeers", "/ip4/1.2.3.4/tcp/1, nope", "min_err_peers"],
    ["chainRpc", "", null],
    ["chainRpc", "http://127.0.0.1:26657", null],
    ["chainRpc", "127.0.0.1:26657", "min_err_chain_rpc"],
    ["minerBin", "anything", null],
  ] as const)("%s %j", (field, value, want) => expect(advancedFieldError(field, value)).toBe(want));
});
