// The two reads the stake configuration and the stake records keep of their own: the selected
// wallet's balance and its miner registration and redemption transactions. Each read takes a
// new request number and only the latest answer is applied; both are read again after every
// stake or redeem action, whether it failed or not.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ChainApi } from "../../chain/chainApi";
import { describeError } from "../../format/errors";
import type { MiningRecordRow } from "../../mining/records";
import { miningTextf } from "../../mining/texts";
import type { Locale } from "../../texts/translate";
import { balanceOf } from "./stakeConfigModel";
import { miningRecordRows } from "./stakeRecordsModel";

export const RECORD_LIMIT = 100;

export interface StakeRecords {
  rows: MiningRecordRow[];
  loading: boolean;
  error: string;
}

export interface StakeReads {
  balanceWei: bigint | null;
  records: StakeRecords;
  reloadRecords(): void;
  // Runs a stake or redeem action, then reads the records and the balance again.
  afterAction(action: () => void | Promise<void>): Promise<void>;
}

type Api = Pick<ChainApi, "getAccount" | "listAccountTxs">;

export function useStakeReads(api: Api, address: string, locale: Locale): StakeReads {
  const [balanceWei, setBalance] = useState<bigint | null>(null);
  const [records, setRecords] = useState<StakeRecords>({ rows: [], loading: false, error: "" });
  const balanceRequest = useRef(0);
  const recordsRequest = useRef(0);

  const reloadBalance = useCallback(() => {
    const mine = ++balanceRequest.current;
    if (address === "") {
      setBalance(null);
      return;
    }
    api.getAccount(address).then(
      (account) => mine === balanceRequest.current && setBalance(balanceOf(account)),
      () => mine === balanceRequest.current && setBalance(null),
    );
  }, [api, address]);

  const reloadRecords = useCallback(() => {
    const mine = ++recordsRequest.current;
    if (address === "") {
      setRecords({ rows: [], loading: false, error: "" });
      return;
    }
    setRecords((was) => ({ ...was, loading: true, error: "" }));
    api.listAccountTxs(address, RECORD_LIMIT).then(
      (answer) => {
        if (mine !== recordsRequest.current) return;
        const txs = (answer as { transactions?: unknown }).transactions;
        setRecords({ rows: miningRecordRows(Array.isArray(txs) ? txs : [], locale), loading: false, error: "" });
      },
      (err: unknown) => {
        if (mine !== recordsRequest.current) return;
        setRecords({ rows: [], loading: false, error: miningTextf(locale, "min_records_error", { reason: describeError(err, locale) }) });
      },
    );
  }, [api, address, locale]);

  useEffect(reloadBalance, [reloadBalance]);
  useEffect(reloadRecords, [reloadRecords]);

  const afterAction = useCallback(
    async (action: () => void | Promise<void>) => {
      try {
        await action();
      } finally {
        reloadRecords();
        reloadBalance();
      }
    },
    [reloadRecords, reloadBalance],
  );

  return { balanceWei, records, reloadRecords, afterAction };
}
