// The wallet page: its account face (the management column and the selected wallet's assets),
// its send face (tab "send") and its token face (tab "tokens"), over the selected wallet's
// account overview (`useWalletOverview`).
import { useCallback } from "react";
import { useWalletLists } from "../../app/flows/addressBook/useWalletLists";
import { uploadSessionSummaries } from "../../format/historyAmounts";
import { copyPlainText, readPlainText } from "../../ui/copyText";
import { TokensFace } from "./components/TokensFace";
import { buildTokenRows, tokenAddressSet } from "./tokenRows";
import { useTransfer } from "../../app/flows/wallets/useTransfer";
import { useWalletActions } from "../../app/flows/wallets/useWalletActions";
import { useWalletEdits } from "../../app/flows/wallets/useWalletEdits";
import { useWalletOverview } from "../../app/flows/wallets/useWalletOverview";
import { useActions, useApp, useAppSelector } from "../../app/store/context";
import { selectLocale } from "../../app/store/selectors";
import { describeError } from "../../format/errors";
import { t } from "../../texts/translate";
import { WalletAssets } from "./components/WalletAssets";
import { SendForm } from "./components/SendForm";
import { WalletHistory } from "./components/WalletHistory";
import { WalletManage } from "./components/WalletManage";
import { addressNames } from "./addressNames";
import { heldTokens } from "./heldTokens";
import { useKeyReveal } from "../../app/flows/wallets/useKeyReveal";
import { phrase } from "../../texts/phrase";

const NONE: never[] = [];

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
  const overview = useWalletOverview(address);
  const { account, txs, lists, partial, loading, loaded, loadError, load } = overview;
  const reveal = useKeyReveal(locale, wallets);
  const customTokens = useAppSelector((s) => s.desktop.customTokens ?? NONE);
  const hiddenTokens = useAppSelector((s) => s.desktop.hiddenTokens ?? NONE);
  const contacts = useAppSelector((s) => s.desktop.contacts ?? NONE);
  const focusTxId = useAppSelector((s) => s.focusTxId);
  const walletNameDraft = useAppSelector((s) => s.walletNameDraft);
  const walletLists = useWalletLists();

  // A transaction notification opened the history: the root says when it is not listed.
  const focusConsumed = useCallback(
    (found: boolean) => {
      actions.patch({ focusTxId: "" });
      if (!found) actions.setNotice(phrase("notifications_tx_missing"));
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
        onAccount={overview.setAccount}
        onReload={() => load(true)}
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
        readToken={overview.readToken}
        describeError={(err) => describeError(err, locale)}
        onAddToken={walletLists.addToken}
        onHideToken={walletLists.hideToken}
        onRestoreToken={walletLists.restoreToken}
        onReload={() => load(true)}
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
          onRefresh={() => load(true)}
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
          names={addressNames(
            wallets.map((w) => ({ address: w.address, name: displayName(w) })),
            contacts,
          )}
        />
      )}
    </>
  );
}
