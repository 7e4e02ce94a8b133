import { miningRecordRows } from "./stakeRecordsModel";

const OST = 10n ** 18n;

describe("the stake records' rows", () => {
  it("takes registrations and redemptions only, with their amount, capacity, endpoint and block", () => {
    const rows = miningRecordRows(
      [
        {
          type: "register_miner",
          tx_id: "AAAA1111BBBB2222",
          block_height: 12,
          created_at_unix: 1_700_000_000,
          payload: { stake: String(600n * OST), capacity_bytes: 500e9, endpoint: "http://1.2.3.4:9090" },
        },
        { type: "MsgDeregisterMiner", tx_id: "CCCC", payload: {} },
        { type: "send", tx_id: "DDDD", payload: { amount: "5" } },
        { type: "delegate", tx_id: "EEEE", payload: { amount: "5" } },
      ],
      "en",
    );
    expect(rows).toHaveLength(2);
    expect(rows[0]).toMatchObject({ id: "AAAA1111BBBB2222-0", kind: "stake", amount: "600 ZELK", capacity: "465.7 GiB", endpoint: "http://1.2.3.4:9090", block: "12", hash: "AAAA11...2222" });
    expect(rows[0]!.time).not.toBe("—");
    expect(rows[1]).toMatchObject({ id: "CCCC-1", kind: "redeem", amount: "—", time: "—", capacity: "—", endpoint: "", block: "—" });
  });

  it("writes the time in the interface's language, not the system's", () => {
    const tx = { type: "register_miner", tx_id: "AAAA", created_at_unix: 1_700_000_000, payload: {} };
    expect(miningRecordRows([tx], "zh")[0]!.time).toMatch(/^2023\/11\/1[45] \d{2}:\d{2}:\d{2}$/);
    expect(miningRecordRows([tx], "en")[0]!.time).toMatch(/^11\/1[45]\/2023, \d{1,2}:\d{2}:\d{2} [AP]M$/);
  });
});
