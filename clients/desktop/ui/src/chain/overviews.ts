// The staking and wallet pages' overviews: several reads run together, each piece reported as it
// arrives, combined into one value that the page caches share between pages.
import { type AccountInfo, asList, asObject } from "./answers";
import type { ChainApi } from "./chainApi";
import { createPageCache } from "./pageCache";
import { DEFAULT_READERS, tokenBalanceOfKv, unbondingDaysFromStatus } from "./readers";

type StakingReaders = typeof DEFAULT_READERS;

export interface StakingOverview {
  validators: unknown[];
  unbondDays: number | undefined;
  delegations: unknown[];
  unbonding: unknown[];
  rewards: Record<string, unknown>;
  txs: unknown[];
  error: string;
  // The parts whose read failed this time: their values above are empty, not read.
  unread?: StakingPart[];
}

export type StakingPart = Exclude<keyof StakingOverview, "error" | "unread">;

const STAKING_PARTS: readonly StakingPart[] = ["validators", "unbondDays", "delegations", "unbonding", "rewards", "txs"];

// `next` applied over what a page shows: the parts it read replace the page's, the parts it
// could not read keep what the page had, and its error is the page's error.
export function applyStakingOverview(shown: StakingOverview, next: Partial<StakingOverview>): StakingOverview {
  const out: StakingOverview = { ...shown, error: next.error ?? shown.error };
  const unread = new Set(next.unread ?? []);
  for (const part of STAKING_PARTS) {
    if (!unread.has(part) && Object.prototype.hasOwnProperty.call(next, part)) (out as unknown as Record<string, unknown>)[part] = next[part];
  }
  return out;
}

export interface StakingRequest {
  api: Pick<ChainApi, "getStatus" | "listAccountTxs">;
  chainUrl: string;
  address?: string;
  readers?: StakingReaders;
  formatError: (err: unknown) => string;
  formatDelegationError: (err: unknown) => string;
}

export interface WalletOverview {
  account: AccountInfo | undefined;
  tokens: unknown[];
  txs: unknown[];
  sessions: unknown;
  feeMarket: unknown;
  customBalances: Record<string, string>;
  failed: string[];
  loadError: string;
}

export interface WalletRequest {
  api: Pick<ChainApi, "getAccount" | "listAccountTokens" | "listAccountTxs" | "listUploadSessions" | "getFeeMarket">;
  address: string;
  chainUrl: string;
  customTokens: ReadonlyArray<{ address: string }>;
  fetchCustomTokenKv: (tokenAddress: string) => Promise<unknown>;
  formatError: (err: unknown) => string;
  summariseSessions?: (answer: unknown) => unknown;
}

export interface OverviewOptions<V> {
  onPartial?: (partial: V) => void;
  force?: boolean;
}

function report<V>(onPartial: ((v: V) => void) | undefined, value: V): void {
  if (!onPartial) return;
  try {
    onPartial({ ...value });
  } catch {
    // A page's own failure never stops the load.
  }
}

function trimChainUrl(chainUrl: string): string {
  return chainUrl.replace(/\/+$/, "");
}

export function stakingOverviewKey(chainUrl: string, address = ""): string {
  return `${trimChainUrl(chainUrl)}|${address.toLowerCase()}`;
}

export function walletOverviewKey(chainUrl: string, address: string, customTokens: ReadonlyArray<{ address: string }>): string {
  const tokens = customTokens
    .map((t) => t.address.toLowerCase())
    .sort()
    .join(",");
  return `${trimChainUrl(chainUrl)}|${address.toLowerCase()}|${tokens}`;
}

// Each piece is reported as it arrives with the pieces read so far, and only those: a page
// that applies a report keeps what it shows of the pieces still on their way. The result names
// the pieces whose read failed in `unread`.
export async function fetchStakingOverview(request: StakingRequest, onPartial?: (v: Partial<StakingOverview>) => void): Promise<StakingOverview> {
  const readers = request.readers ?? DEFAULT_READERS;
  const out: StakingOverview = { validators: [], unbondDays: undefined, delegations: [], unbonding: [], rewards: {}, txs: [], error: "" };
  const read: Partial<StakingOverview> = {};
  const unread: StakingPart[] = [];
  let validatorsError = "";
  let delegationError = "";
  const piece = async <K extends StakingPart>(part: K, run: () => Promise<StakingOverview[K]>, fail: (err: unknown) => void = () => undefined) => {
    try {
      const value = await run();
      out[part] = value;
      read[part] = value;
    } catch (err) {
      unread.push(part);
      fail(err);
    }
    report(onPartial, read);
  };
  const jobs = [
    piece(
      "validators",
      async () => asList(asObject(await readers.listValidators(request.chainUrl)).validators),
      (err) => void (validatorsError = request.formatError(err)),
    ),
    piece("unbondDays", async () => unbondingDaysFromStatus(await request.api.getStatus())),
  ];
  const address = request.address;
  if (address) {
    jobs.push(
      piece(
        "delegations",
        async () => asList(asObject(await readers.listDelegations(request.chainUrl, address)).delegations),
        (err) => void (delegationError = request.formatDelegationError(err)),
      ),
      piece("unbonding", async () => asList(asObject(await readers.listUnbonding(request.chainUrl, address)).entries)),
      piece("rewards", async () => {
        const rewards: Record<string, unknown> = {};
        for (const raw of asList(asObject(await readers.listDelegationRewards(request.chainUrl, address)).rewards)) {
          const r = asObject(raw);
          if (typeof r.validator === "string") rewards[r.validator.toLowerCase()] = r.amount;
        }
        return rewards;
      }),
      piece("txs", async () => asList(asObject(await request.api.listAccountTxs(address, 100)).transactions)),
    );
  }
  await Promise.all(jobs);
  out.error = delegationError || validatorsError;
  if (unread.length > 0) out.unread = unread;
  return out;
}

const FAILURE_ORDER = ["tokens", "activity", "fee", "custom"] as const;

export async function fetchWalletOverview(request: WalletRequest, onPartial?: (v: WalletOverview) => void): Promise<WalletOverview> {
  const { api, address } = request;
  const out: WalletOverview = { account: undefined, tokens: [], txs: [], sessions: undefined, feeMarket: undefined, customBalances: {}, failed: [], loadError: "" };
  const failed = new Set<string>();
  const piece = async (run: () => Promise<void>, fail: (err: unknown) => void) => {
    try {
      await run();
    } catch (err) {
      fail(err);
    }
    out.failed = FAILURE_ORDER.filter((name) => failed.has(name));
    report(onPartial, out);
  };
  const summarise = request.summariseSessions ?? ((answer: unknown) => asList(asObject(answer).sessions));
  await Promise.all([
    piece(
      async () => void (out.account = await api.getAccount(address)),
      (err) => void (out.loadError = request.formatError(err)),
    ),
    piece(
      async () => void (out.tokens = asList(asObject(await api.listAccountTokens(address)).tokens)),
      () => void failed.add("tokens"),
    ),
    piece(
      async () => void (out.txs = asList(asObject(await api.listAccountTxs(address, 50)).transactions)),
      () => void failed.add("activity"),
    ),
    piece(
      async () => void (out.sessions = summarise(await api.listUploadSessions(address))),
      () => undefined,
    ),
    piece(
      async () => void (out.feeMarket = await api.getFeeMarket()),
      () => void failed.add("fee"),
    ),
    ...request.customTokens.map((token) => {
      const key = token.address.toLowerCase();
      return piece(
        async () => {
          // The entry of the account's own balance ("bal:" and the owner's address).
          const balance = tokenBalanceOfKv(await request.fetchCustomTokenKv(token.address), address);
          out.customBalances = { ...out.customBalances, [key]: balance === "" ? "0" : balance };
        },
        () => {
          failed.add("custom");
          out.customBalances = { ...out.customBalances, [key]: "" };
        },
      );
    }),
  ]);
  return out;
}

const OVERVIEW_CACHE = { ttlMs: 10_000, maxEntries: 12 };
const stakingCache = createPageCache<StakingOverview>(OVERVIEW_CACHE);
const walletCache = createPageCache<WalletOverview>(OVERVIEW_CACHE);

export function loadStakingOverview(request: StakingRequest, options: OverviewOptions<Partial<StakingOverview>> = {}) {
  const key = stakingOverviewKey(request.chainUrl, request.address);
  return stakingCache.load(key, () => fetchStakingOverview(request, options.onPartial), { force: options.force ?? false });
}

export function peekStakingOverview(request: Pick<StakingRequest, "chainUrl" | "address">): StakingOverview | undefined {
  return stakingCache.peek(stakingOverviewKey(request.chainUrl, request.address))?.value;
}

export function loadWalletOverview(request: WalletRequest, options: OverviewOptions<WalletOverview> = {}) {
  const key = walletOverviewKey(request.chainUrl, request.address, request.customTokens);
  return walletCache.load(key, () => fetchWalletOverview(request, options.onPartial), { force: options.force ?? false });
}

export function peekWalletOverview(request: Pick<WalletRequest, "chainUrl" | "address" | "customTokens">): WalletOverview | undefined {
  return walletCache.peek(walletOverviewKey(request.chainUrl, request.address, request.customTokens))?.value;
}

// After a transfer or claim of this program's: every wallet's balances may have moved (the
// recipient may be another wallet of this person's), so the next visit to any wallet reads again.
export function forgetWalletOverviews(): void {
  walletCache.clear();
}

// For tests and a change of network: forget every cached overview.
export function clearOverviewCaches(): void {
  stakingCache.clear();
  walletCache.clear();
}
