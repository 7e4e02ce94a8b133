// The wallet page's account overview of the selected address: loaded when the page opens and
// whenever the address, the gateway, the custom tokens or the language change (every part is
// cleared first), again with `force` on request and once a faucet claim or a transfer ends;
// the balance is read again every 10 s and when the window gets the focus or becomes visible,
// never while it is hidden, never twice at once, and not at all without an address. A balance
// read whose transaction count differs from the overview's reads the whole overview again: a
// claim or a send lands in a block after its end has read the activity. Both reads
// go through request guards keyed by the gateway and the address, so an answer of an earlier
// gateway or wallet never reaches the page.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AccountInfo } from "../../../chain/answers";
import { loadWalletOverview, peekWalletOverview, type WalletOverview } from "../../../chain/overviews";
import { makeReaders, tokenFromKv, type TokenInfo } from "../../../chain/readers";
import { describeError } from "../../../format/errors";
import type { HistoryEntry } from "../../../format/txHistory";
import { useEntityRequestGuard } from "../../../ui/requestGuard";
import { useAppSelector } from "../../store/context";
import { selectLocale } from "../../store/selectors";

export const BALANCE_REFRESH_MS = 10_000;

const NONE: never[] = [];
const readers = makeReaders();

export type { TokenInfo };

export type OverviewLists = Pick<WalletOverview, "tokens" | "feeMarket" | "customBalances" | "sessions">;
const NO_LISTS: OverviewLists = { tokens: [], feeMarket: undefined, customBalances: {}, sessions: undefined };

function historyEntries(txs: unknown): HistoryEntry[] {
  return Array.isArray(txs) ? txs.filter((e): e is HistoryEntry => e !== null && typeof e === "object") : [];
}

export interface WalletOverviewState {
  account: AccountInfo | undefined;
  txs: HistoryEntry[];
  lists: OverviewLists;
  // Some side part (tokens, activity, fee market, custom tokens) failed to load.
  partial: boolean;
  loading: boolean;
  loaded: boolean;
  loadError: string;
  load(force: boolean): void;
  // A fresher account the send form read itself.
  setAccount(account: AccountInfo | undefined): void;
  // The ERC-20 token at a contract address on this gateway's chain, or undefined when it names
  // none (the token face's addition).
  readToken(address: string): Promise<TokenInfo | undefined>;
}

export function useWalletOverview(address: string): WalletOverviewState {
  const api = useAppSelector((s) => s.chainApi);
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);
  const locale = useAppSelector(selectLocale);
  const customTokens = useAppSelector((s) => s.desktop.customTokens ?? NONE);
  const busy = useAppSelector((s) => s.busy);
  const entity = `${chainUrl}|${address}`;
  const overviewGuard = useEntityRequestGuard(entity);
  const balanceGuard = useEntityRequestGuard(entity);
  const [account, setAccount] = useState<AccountInfo | undefined>(undefined);
  const [txs, setTxs] = useState<HistoryEntry[]>([]);
  const [lists, setLists] = useState<OverviewLists>(NO_LISTS);
  const [partial, setPartial] = useState(false);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState("");
  // The transaction count of the account the last overview read, to see new transactions by.
  const listedCount = useRef<number | undefined>(undefined);

  const load = useCallback(
    (force: boolean) => {
      if (!address) {
        overviewGuard.invalidate();
        setLoading(false);
        setLoaded(true);
        return;
      }
      const show = (overview: WalletOverview) => {
        listedCount.current = overview.account?.tx_count;
        setAccount(overview.account);
        setPartial(overview.failed.length > 0);
        setTxs(historyEntries(overview.txs));
        setLists({ tokens: overview.tokens, feeMarket: overview.feeMarket, customBalances: overview.customBalances, sessions: overview.sessions });
        setLoaded(true);
      };
      // A cached overview shows at once, leaving the error texts as they are, while the read
      // runs.
      const cached = force ? undefined : peekWalletOverview({ chainUrl, address, customTokens });
      if (cached) show(cached);
      setLoading(true);
      setLoadError("");
      const request = { api, address, chainUrl, customTokens, fetchCustomTokenKv: (token: string) => readers.fetchContractKv(chainUrl, token), formatError: (e: unknown) => describeError(e, locale) };
      void overviewGuard.run<WalletOverview, WalletOverview>("wallet-overview", async (part) => (await loadWalletOverview(request, { force, onPartial: part })).data, {
        onPartial: (part) => setAccount(part.account),
        onSuccess: (overview) => {
          show(overview);
          setLoadError(overview.loadError);
        },
        onError: (err) => setLoadError(describeError(err, locale)),
        onSettled: () => setLoading(false),
      });
    },
    [api, address, chainUrl, locale, customTokens, overviewGuard],
  );

  useEffect(() => {
    setAccount(undefined);
    setTxs([]);
    setPartial(false);
    setLists(NO_LISTS);
    setLoaded(false);
    load(false);
  }, [load]);

  // A finished faucet claim or transfer shows its balance.
  const wasBusy = useRef(busy);
  useEffect(() => {
    if (wasBusy.current !== "" && busy === "") load(true);
    wasBusy.current = busy;
  }, [busy, load]);

  useEffect(() => {
    if (!address) return undefined;
    let reading = false;
    const read = () => {
      if (reading || document.hidden) return;
      reading = true;
      void balanceGuard
        .run("wallet-balance", () => api.getAccount(address), {
          onSuccess: (next) => {
            setAccount(next);
            if (listedCount.current !== undefined && next.tx_count !== listedCount.current) {
              listedCount.current = next.tx_count;
              load(true);
            }
          },
        })
        .finally(() => {
          reading = false;
        });
    };
    const timer = window.setInterval(read, BALANCE_REFRESH_MS);
    window.addEventListener("focus", read);
    document.addEventListener("visibilitychange", read);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", read);
      document.removeEventListener("visibilitychange", read);
    };
  }, [api, address, balanceGuard, load]);

  const readToken = useCallback(async (token: string) => tokenFromKv(await readers.fetchContractKv(chainUrl, token)), [chainUrl]);

  return { account, txs, lists, partial, loading, loaded, loadError, load, setAccount, readToken };
}
