// The wallet page: its account face (the management column and the selected wallet's assets)
// and its send face (tab "send"). The
// overview is loaded when the page opens and whenever the selected address, the gateway or the
// language change (an answer for an address no longer selected is dropped), and the balance is
// read again every 10 s while the window is visible.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AccountInfo } from "../../chain/answers";
import { loadWalletOverview, peekWalletOverview, type WalletOverview } from "../../chain/overviews";
import { makeReaders } from "../../chain/readers";
import { useWalletLists } from "../../app/flows/addressBook/useWalletLists";
import { uploadSessionSummaries } from "../../format/historyAmounts";
import { copyPlainText, readPlainText } from "../../ui/copyText";
import { TokensFace } from "./components/TokensFace";
import { buildTokenRows, tokenAddressSet } from "./tokenRows";
import { useTransfer } from "../../app/flows/wallets/useTransfer";
import { useWalletActions } from "../../app/flows/wallets/useWalletActions";
import { useWalletEdits } from "../../app/flows/wallets/useWalletEdits";
import { useActions, useApp, useAppSelector } from "../../app/store/context";
import { selectLocale } from "../../app/store/selectors";
import type { HistoryEntry } from "../../format/txHistory";
import { describeError } from "../../format/errors";
import { t } from "../../texts/translate";
import { WalletAssets } from "./components/WalletAssets";
import { SendForm } from "./components/SendForm";
import { WalletHistory } from "./components/WalletHistory";
import { WalletManage } from "./components/WalletManage";
import { heldTokens } from "./heldTokens";
import { useKeyReveal } from "../../app/flows/wallets/useKeyReveal";

const NONE: never[] = [];
export const BALANCE_REFRESH_MS = 10_000;
const readers = makeReaders();
type OverviewLists = Pick<WalletOverview, "tokens" | "feeMarket" | "customBalances" | "sessions">;
const NO_LISTS: OverviewLists = { tokens: [], feeMarket: undefined, customBalances: {}, sessions: undefined };

function historyEntries(txs: unknown): HistoryEntry[] {
  return Array.isArray(txs) ? txs.filter((e): e is HistoryEntry => e !== null && typeof e === "object") : [];
}

export function WalletsPage() {
  const actions = useActions();
  const { store, services } = useApp();
  const walletActions = useWalletActions();
  const edits = useWalletEdits();
  const transfer = useTransfer();
  const tab = useAppSelector((s) => s.route.tab);
  const locale = useAppSelector(selectLocale);
  const wallets = useAppSelector((s) => s.desktop.wallets);
  const selectedId = useAppSelector((s) => s.desktop.selectedWalletId);
  const busy = useAppSelector((s) => s.busy);
  const api = useAppSelector((s) => s.chainApi);
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);
  const selected = wallets.find((w) => w.id === selectedId) ?? wallets[0];
  const address = selected?.address ?? "";
  const [account, setAccount] = useState<AccountInfo | undefined>(undefined);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [txs, setTxs] = useState<HistoryEntry[]>([]);
  const [partial, setPartial] = useState(false);
  const reveal = useKeyReveal(locale, wallets);
  const [lists, setLists] = useState<OverviewLists>(NO_LISTS);
  const [loaded, setLoaded] = useState(false);
  const customTokens = useAppSelector((s) => s.desktop.customTokens ?? NONE);
  const hiddenTokens = useAppSelector((s) => s.desktop.hiddenTokens ?? NONE);
  const contacts = useAppSelector((s) => s.desktop.contacts ?? NONE);
  const focusTxId = useAppSelector((s) => s.focusTxId);
  const walletNameDraft = useAppSelector((s) => s.walletNameDraft);
  const walletLists = useWalletLists();
  const current = useRef(address);
  current.current = address;

  const load = useCallback(
    async (force: boolean) => {
      if (!address) return;
      const show = (overview: WalletOverview) => {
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
      try {
        const { data: overview } = await loadWalletOverview(
          { api, address, chainUrl, customTokens, fetchCustomTokenKv: (token) => readers.fetchContractKv(chainUrl, token), formatError: (e) => describeError(e, locale) },
          { force, onPartial: (v) => current.current === address && setAccount(v.account) },
        );
        if (current.current !== address) return;
        show(overview);
        setLoadError(overview.loadError);
      } catch (err) {
        if (current.current === address) setLoadError(describeError(err, locale));
      } finally {
        if (current.current === address) setLoading(false);
      }
    },
    [api, address, chainUrl, locale, customTokens],
  );

  useEffect(() => {
    setAccount(undefined);
    setTxs([]);
    setPartial(false);
    setLists(NO_LISTS);
    setLoaded(false);
    void load(false);
  }, [load]);

  // A finished faucet claim or transfer shows its balance.
  const wasBusy = useRef(busy);
  useEffect(() => {
    if (wasBusy.current !== "" && busy === "") void load(true);
    wasBusy.current = busy;
  }, [busy, load]);

  useEffect(() => {
    if (!address) return undefined;
    let reading = false;
    const read = () => {
      if (reading || document.hidden) return;
      reading = true;
      void api
        .getAccount(address)
        .then((a) => current.current === address && setAccount(a))
        .catch(() => null)
        .finally(() => (reading = false));
    };
    const timer = window.setInterval(read, BALANCE_REFRESH_MS);
    window.addEventListener("focus", read);
    document.addEventListener("visibilitychange", read);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", read);
      document.removeEventListener("visibilitychange", read);
    };
  }, [api, address]);

  // A transaction notification opened the history: the root says when it is not listed.
  const focusConsumed = useCallback(
    (found: boolean) => {
      actions.patch({ focusTxId: "" });
      if (!found) actions.setNotice(t(locale, "notifications_tx_missing"));
    },
    [actions, locale],
  );

  const copyAddress = (key: string, text: string) =>
    void copyPlainText(text).then(
      () => reveal.markCopied(key),
      () => null,
    );
  const displayName = (w: (typeof wallets)[number]) => walletActions.displayName(w, t(locale, "wallet_imported_title"));

  const tokenRows = buildTokenRows(lists.tokens, customTokens, lists.customBalances, hiddenTokens);
  if (tab === "send") {
    return (
      <SendForm
        locale={locale}
        wallet={selected}
        walletName={selected ? displayName(selected) : ""}
        ownWallets={wallets.map((w) => ({ address: w.address, name: displayName(w) }))}
        account={account}
        loaded={loaded && !loading}
        feeMarket={lists.feeMarket}
        tokens={tokenRows}
        contacts={contacts}
        transfers={transfer}
        readClipboard={() => readPlainText(services.onDesktop?.() ? () => services.readClipboardText() : null)}
        onAccount={setAccount}
        onReload={() => void load(true)}
        onCopy={(text) => void copyPlainText(text).catch(() => null)}
        onManageTokens={() => actions.navigate("wallets", "tokens")}
      />
    );
  }
  if (tab === "tokens" && selected) {
    return (
      <TokensFace
        locale={locale}
        rows={tokenRows}
        listed={tokenAddressSet(lists.tokens, customTokens)}
        hiddenTokens={hiddenTokens}
        readContractKv={(token) => readers.fetchContractKv(chainUrl, token)}
        describeError={(err) => describeError(err, locale)}
        onAddToken={walletLists.addToken}
        onHideToken={walletLists.hideToken}
        onRestoreToken={walletLists.restoreToken}
        onReload={() => void load(true)}
      />
    );
  }
  return (
    <>
      <div className="two-column">
        <WalletManage
          locale={locale}
          wallets={wallets}
          selectedId={selected?.id ?? ""}
          busy={busy}
          displayName={displayName}
          onCreate={(name) => void walletActions.create(name)}
          onImport={(text, name) => walletActions.importText(text, name)}
          name={walletNameDraft}
          onName={(name) => actions.patch({ walletNameDraft: name })}
          reveal={reveal}
          edits={{
            onSelect: (id) => actions.selectWallet(id),
            onCopyAddress: (id, text) => copyAddress(`${id}:address`, text),
            onDerive: (id) => void edits.derive(id),
            onRename: edits.rename,
            onDelete: edits.remove,
            onDeleteFamily: edits.removeFamily,
          }}
          onPinConfigured={() => actions.patch({ lock: { ...store.getState().lock, pinConfigured: true, startupLock: false } })}
        />
        <WalletAssets
          locale={locale}
          walletName={selected ? displayName(selected) : null}
          account={account}
          txCount={account?.tx_count ?? 0}
          loading={loading}
          loadError={loadError}
          busy={busy}
          onRefresh={() => void load(true)}
          onFaucet={() => void walletActions.faucet()}
          onSend={() => actions.navigate("wallets", "send")}
          address={address}
          tokens={heldTokens(lists.tokens)}
          partial={partial}
          addressCopied={reveal.copiedKey === "assets:address"}
          onCopyAddress={() => copyAddress("assets:address", address)}
          onManageTokens={() => actions.navigate("wallets", "tokens")}
        />
      </div>
      {selected && (
        <WalletHistory
          locale={locale}
          address={address}
          chainUrl={chainUrl}
          entries={txs}
          sessions={uploadSessionSummaries(lists.sessions)}
          loadDetail={(id) => api.getTx(id)}
          formatError={(err) => describeError(err, locale)}
          onCopy={(text) => void copyPlainText(text).catch(() => null)}
          focusTxId={focusTxId}
          ready={loaded && !loading}
          onFocusTxConsumed={focusConsumed}
        />
      )}
    </>
  );
}
