import { explorerTxUrl, filterHistory, historyDetailAmounts, historyFilterChips, historyStorageFeeWei, uploadSessionSummaries } from "./historyAmounts";
import type { HistoryEntry } from "./txHistory";

const OST = 10n ** 18n;

describe("the history's amounts", () => {
  const sessions = {
    sessions: [
      { created_at_unix: 100, total_locked: (2n * OST).toString(), refunded_fee: (OST / 2n).toString(), refunded_gas_wei: "1" },
      { created_at_unix: 200, total_locked_wei: "7" },
      { created_at_unix: 200, total_locked_wei: "8" },
      { created_at_unix: 200, total_locked_wei: "9" },
      { created_at_unix: 0, total_locked: "5" },
    ],
  };
  const summaries = uploadSessionSummaries(sessions);
  it("summarises sessions by creation second, none for a second two share", () => {
    expect([...summaries.keys()]).toEqual([100]);
    expect(summaries.get(100)).toEqual({ prepayWei: 2n * OST, refundWei: OST / 2n + 1n, status: 0n });
  });

  it.each([
    ["a storage order with its fee", { type: "create_intent", storage_fee_wei: "30" }, [{ kind: "storage", sign: "-", wei: 30n }]],
    ["a storage order falls back to the locked fee", { type: "create_intent", payload: { locked_fee: "12" } }, [{ kind: "storage", sign: "-", wei: 12n }]],
    ["a storage fee of 0 shows none", { type: "create_intent", storage_fee_wei: "0", payload: { locked_fee: "12" } }, []],
    [
      "an upload session with its prepayment and refund",
      { type: "msgCreateUploadSession", created_at_unix: 100 },
      [
        { kind: "prepay", sign: "-", wei: 2n * OST },
        { kind: "refunded", sign: "+", wei: OST / 2n + 1n },
      ],
    ],
    ["two sessions of the same second show neither", { type: "msgCreateUploadSession", created_at_unix: 200 }, []],
    ["a transfer at a session's second", { type: "send", created_at_unix: 100 }, []],
  ] as [string, HistoryEntry & { storage_fee_wei?: string }, unknown][])("%s", (_name, entry, want) => {
    expect(historyDetailAmounts(entry, summaries)).toEqual(want);
  });

  it("reads a storage fee from numbers and text alike", () => {
    expect(historyStorageFeeWei({ payload: { locked_fee: " 40 " } })).toBe(40n);
    expect(historyStorageFeeWei({ payload: {} })).toBe(0n);
  });
});

describe("the type filter", () => {
  const entries: HistoryEntry[] = [{ type: "send" }, { type: "evm_token_transfer" }, { type: "send" }, {}, { type: "" }];
  it("counts all, then each type in the order it first appears", () => {
    expect(historyFilterChips(entries)).toEqual([
      { type: "", count: 5 },
      { type: "send", count: 2 },
      { type: "evm_token_transfer", count: 1 },
    ]);
    expect(filterHistory(entries, "evm_token_transfer")).toEqual([{ type: "evm_token_transfer" }]);
    expect(filterHistory(entries, "")).toHaveLength(5);
  });
});

describe("the explorer link", () => {
  it.each([
    ["the default test gateway", "https://testnet.rpc.zelk.network/rpc", "ab/c", "https://testnet.explorer.zelk.network/tx/ab%2Fc"],
    ["the default main gateway", "https://mainnet.rpc.zelk.network", "ab", "https://explorer.zelk.network/tx/ab"],
    ["another host", "http://127.0.0.1:8080", "ab", undefined],
    ["a URL that does not parse", "not a url", "ab", undefined],
  ])("%s", (_name, gateway, id, want) => {
    expect(explorerTxUrl(gateway, id)).toBe(want);
  });
});
