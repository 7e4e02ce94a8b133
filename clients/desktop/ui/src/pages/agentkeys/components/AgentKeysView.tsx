// The agent keys page: the selected wallet's agent keys with their state, allowance and data
// scope; creating and registering a key, importing a key string, exporting it or a handoff
// note for a program (copied only through the desktop's secret clipboard, which clears it),
// changing expiry, quotas and the sharing capability, and revoking. Every chain write runs in
// the operation queue behind its payment authorisation fingerprint.
import { Check, Copy, Download, KeyRound, Loader2, Plus, RefreshCw, Share2, Upload } from "lucide-react";
import { useCallback, useEffect, useId, useMemo, useRef, useState } from "react";
import type { ChainApi } from "../../../chain/chainApi";
import { describeError, sendErrorText } from "../../../format/errors";
import { shortAddress } from "../../../format/address";
import { adjustedExpiryUnix, expiryDateUnix, expiryDay, expiryPresetDate, minExpiryDate, quotaPatch, resolveDataScope, todayInExpiryZone } from "../../../keychain/agentRules";
import { buildAgentHandoff } from "../../../keys/agentHandoff";
import { AGENT_KEY_PREFIX, agentKeyImportRefusal, decodeAgentKey, encodeAgentKey, isCompleteAgentKeyString } from "../../../keys/agentKeyString";
import type { AgentKeyRecord } from "../../../keys/agentRecords";
import { addressOfPublicKey } from "../../../keys/curve";
import { ALLOWED_PERMISSIONS, DEFAULT_AGENT_PERMISSIONS, MAX_AGENT_KEY_PERMISSIONS, PERM_MANAGE_DATA, PERM_SHARE_DATA, permissionHint, permissionLabel } from "../../../keys/permissions";
import { MAINNET_RPC, TESTNET_RPC } from "../../../chain/networkUrls";
import type { AgentSecretRecord } from "../../../app/store/types";
import type { AgentKeyServices, AgentWallet } from "../../../app/services/agentKeyServices";
import type { AgentKeyList, Collection } from "../../../app/flows/agentkeys/useAgentKeyList";
import type { AgentKeyWrites, WriteSummary } from "../../../app/flows/agentkeys/agentKeyWrites";
import type { AgentTokenReads } from "../../../app/flows/agentkeys/agentTokenReads";
import { textTable } from "../../../texts/translations";
import { type Locale, t, tf } from "../../../texts/translate";
import { ConfirmDialog } from "../../../ui/ConfirmDialog";
import { DialogRows } from "../../../ui/DialogRows";
import { ModalDialog } from "../../../ui/ModalDialog";
import { EmptyState } from "../../../ui/EmptyState";
import { useNoticeAutoDismiss } from "../../../ui/useNoticeAutoDismiss";
import { AgentFlowDialog, AgentManageDialog } from "./AgentDialogs";
import { AgentTokenLimitsDialog } from "./AgentTokenLimitsDialog";
import "./agentKeys.css";
import {
  AGENT_DOCS_URL,
  type AgentFlow,
  DEFAULT_AGENT_DAILY_OST,
  DEFAULT_AGENT_DAYS,
  DEFAULT_AGENT_TOTAL_OST,
  HANDOFF_TTL_MS,
  canGrantSharing,
  checkCreation,
  dailyText,
  defaultAgentName,
  distinctTiers,
  fingerprints,
  isExpired,
  isRevoked,
  keyBadge,
  keyDisplayName,
  limitWeiText,
  localDateTime,
  remainingText,
  totalLimitText,
  withAllowanceLimits,
  resetText,
  sameAddress,
  scopeText,
  sharingChange,
  togglePermission,
  usedText,
} from "../agentKeysModel";

export interface AgentKeysViewProps {
  api: ChainApi;
  locale: Locale;
  wallet: AgentWallet | null;
  secrets: readonly AgentSecretRecord[];
  onStoreAgent: (record: AgentSecretRecord) => void;
  // The key list, its allowances and the wallet's collections, read by the agent keys flow.
  list: AgentKeyList;
  // The chain writes on the wallet's keys and the token limits' reads, the agent keys flow's.
  writes: AgentKeyWrites;
  tokenReads: AgentTokenReads;
  services: AgentKeyServices;
  docsUrl?: string;
  // Open the new-key form at once (the way from "Create Agent Key" elsewhere); `onStartedNew`
  // then says it was opened, or could not be for want of a wallet.
  startNew?: boolean;
  onStartedNew?: () => void;
}

type Dialog =
  | { kind: "revoke"; key: AgentKeyRecord }
  | { kind: "extend"; key: AgentKeyRecord; value: string; error?: string }
  | { kind: "topup"; key: AgentKeyRecord; total: string; daily: string; error?: string }
  | { kind: "sharing"; key: AgentKeyRecord; error?: string }
  | { kind: "scope"; key: AgentKeyRecord; allData: boolean; selected: string[]; error?: string }
  | { kind: "tokens"; key: AgentKeyRecord };

const texts = (locale: Locale) => textTable(locale);

export function AgentKeysView({ api, locale, wallet, secrets, onStoreAgent, list, writes, tokenReads, services, docsUrl = AGENT_DOCS_URL, startNew = false, onStartedNew }: AgentKeysViewProps) {
  const { keys, listRead, allowances, collections } = list;
  // Ids that name the import field and each key row by their headings.
  const headingIds = useId();
  const load = list.reload;
  const [actionError, setError] = useState<string | null>(null);
  const error = actionError ?? list.error;
  const [notice, setNotice] = useState<string | null>(null);
  const [keyBox, setKeyBox] = useState<{ text: string; message: string } | null>(null);
  const [keyHidden, setKeyHidden] = useState(false);
  const [copied, setCopied] = useState(false);
  const [flow, setFlow] = useState<AgentFlow | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  // A key just made, until the chain's list holds it: "reading" while the list is read again,
  // "unlisted" when the read came back without it (the gateway lags behind its chain).
  const [made, setMade] = useState<"reading" | "unlisted" | null>(null);
  const [name, setName] = useState("");
  const [permissions, setPermissions] = useState<string[]>([...DEFAULT_AGENT_PERMISSIONS]);
  const [dailyLimit, setDailyLimit] = useState(DEFAULT_AGENT_DAILY_OST);
  const [totalLimit, setTotalLimit] = useState(DEFAULT_AGENT_TOTAL_OST);
  const [days, setDays] = useState(DEFAULT_AGENT_DAYS);
  const [allData, setAllData] = useState(true);
  const [selected, setSelected] = useState<string[]>([]);
  const [formError, setFormError] = useState<string | null>(null);
  const [importText, setImportText] = useState("");
  const [importResult, setImportResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [busy, setBusy] = useState(false);
  useNoticeAutoDismiss(notice, () => setNotice(null));

  const address = wallet?.address ?? "";
  const gatewayUrl = api.getBaseUrl();
  const localOf = useCallback((agent: string) => secrets.find((s) => sameAddress(s.address, agent) && sameAddress(s.master, address)), [secrets, address]);
  const collectionNames = useMemo(() => new Map(collections.map((c) => [c.id, c.name])), [collections]);
  const currentLimits = (key: AgentKeyRecord) => withAllowanceLimits(key, allowances.get(key.agentAddress.toLowerCase()));

  // A change of wallet clears the shown key string, the messages and every open dialog. Only a
  // change: a form a person opened between the page's first drawing and its effects stays open.
  const shownFor = useRef(address);
  useEffect(() => {
    if (shownFor.current === address) return;
    shownFor.current = address;
    setKeyBox(null);
    setKeyHidden(false);
    setNotice(null);
    setError(null);
    setImportResult(null);
    setDialog(null);
    setFlow(null);
    setFormOpen(false);
    setMade(null);
  }, [address]);

  const openForm = () => {
    setName(defaultAgentName(secrets, services.now()));
    setPermissions([...DEFAULT_AGENT_PERMISSIONS]);
    setDailyLimit(DEFAULT_AGENT_DAILY_OST);
    setTotalLimit(DEFAULT_AGENT_TOTAL_OST);
    setDays(DEFAULT_AGENT_DAYS);
    setAllData(true);
    setSelected([]);
    setFormError(null);
    setFormOpen(true);
  };

  useEffect(() => {
    if (!startNew) return;
    if (wallet !== null) openForm();
    onStartedNew?.();
  }, [startNew]); // eslint-disable-line react-hooks/exhaustive-deps

  const create = async () => {
    const check = checkCreation(locale, wallet !== null, { permissions, days, dailyLimit, totalLimit, allData, selected });
    if (!check.ok) {
      setFormError(check.text);
      return;
    }
    const w = wallet as AgentWallet;
    setFormError(null);
    const request = {
      name: name.trim() || defaultAgentName(secrets, services.now()),
      permissions: check.permissions,
      dailyWei: check.dailyWei,
      totalWei: check.totalWei,
      days: check.days,
      scope: check.scope,
    };
    try {
      const created = await writes.create(w, request, (stage) => setFlow({ stage }), {
        action: t(locale, "ak_create"),
        facts: [
          { label: t(locale, "ak_name"), value: request.name },
          { label: t(locale, "ak_permissions"), value: request.permissions.map((p) => permissionLabel(table, p)).join(", ") },
          { label: t(locale, "ak_manage_total"), value: limitWeiText(locale, request.totalWei) },
          { label: t(locale, "ak_manage_daily"), value: limitWeiText(locale, request.dailyWei) },
          { label: t(locale, "ak_valid_days"), value: String(request.days) },
        ],
      });
      if (created.sealed) onStoreAgent(created.sealed);
      // The success dialog alone shows the new key string; once the person closes it ("I have
      // saved it"), the page says it is hidden and Export shows it again.
      setKeyBox(null);
      setKeyHidden(false);
      setFormOpen(false);
      setFlow({ stage: "done", agentKey: created.agentKey });
      setMade("reading");
      void load().finally(() => setMade((m) => (m === "reading" ? "unlisted" : m)));
    } catch (err) {
      setFlow({ stage: "failed", message: describeError(err, locale) });
    }
  };

  const closeFlow = () => {
    if (flow?.stage === "done") setKeyHidden(true);
    setFlow(null);
  };

  const copyKey = async (text: string, hideAfter: boolean) => {
    try {
      await services.copySecret(text);
      setCopied(true);
      window.setTimeout(() => setCopied(false), 2000);
      if (hideAfter) {
        setKeyBox(null);
        setKeyHidden(true);
      }
    } catch (err) {
      setError(describeError(err, locale));
    }
  };

  // The agent key string of a local record, its sealed fields opened.
  const localKeyString = async (key: AgentKeyRecord): Promise<string> => {
    const local = localOf(key.agentAddress);
    if (!local || !local.signingPrivateKey) throw new Error(t(locale, "ak_err_no_local_secret"));
    const signing = await services.openSecret(local.signingPrivateKey);
    if (!signing) throw new Error(t(locale, "err_keyring_locked"));
    const encryption = local.encryptionPrivateKey ? await services.openSecret(local.encryptionPrivateKey) : null;
    return encodeAgentKey(encryption ? { master: address, signingPrivateKey: signing, encryptionPrivateKey: encryption } : { master: address, signingPrivateKey: signing });
  };

  const exportKey = async (key: AgentKeyRecord) => {
    try {
      setKeyBox({ text: await localKeyString(key), message: t(locale, "ak_export_msg") });
      setKeyHidden(false);
    } catch (err) {
      setError(describeError(err, locale));
    }
  };

  const handoff = async (key: AgentKeyRecord) => {
    try {
      const agentKey = await localKeyString(key);
      const builtin = [TESTNET_RPC, MAINNET_RPC].some((u) => u.replace(/\/+$/, "") === gatewayUrl.replace(/\/+$/, ""));
      const note = buildAgentHandoff({
        agentKey,
        english: locale === "en",
        networkId: gatewayUrl.replace(/\/+$/, "") === MAINNET_RPC ? "mainnet" : "testnet",
        gatewayUrl: builtin ? null : gatewayUrl,
        permissions: key.permissions,
        expiresAt: key.expiresAt,
        docsUrl,
      });
      if (!note) throw new Error(t(locale, "ak_handoff_failed"));
      await services.copySecret(note, HANDOFF_TTL_MS);
      setNotice(t(locale, "ak_handoff_copied"));
    } catch (err) {
      setError(describeError(err, locale));
    }
  };

  const importKey = async () => {
    setImportResult(null);
    const text = importText.replace(/\s+/g, "");
    if (!isCompleteAgentKeyString(text)) {
      setImportResult({ ok: false, text: tf(locale, "ak_import_truncated", { length: text.length }) });
      return;
    }
    let decoded;
    try {
      decoded = decodeAgentKey(text);
    } catch (err) {
      setImportResult({ ok: false, text: describeError(err, locale, t(locale, "ak_import_failed")) });
      return;
    }
    const refusal = agentKeyImportRefusal(decoded, wallet?.address ?? null);
    if (refusal === "no_wallet") return setImportResult({ ok: false, text: t(locale, "ak_no_wallet") });
    if (refusal === "malformed") return setImportResult({ ok: false, text: t(locale, "ak_import_malformed") });
    if (refusal === "other_account") return setImportResult({ ok: false, text: tf(locale, "ak_import_other_account", { address: decoded.master }) });
    const w = wallet as AgentWallet;
    if (localOf(decoded.address)) return setImportResult({ ok: false, text: t(locale, "ak_err_import_exists") });
    const chainKey = keys.find((k) => sameAddress(k.agentAddress, decoded.address));
    const record: AgentSecretRecord = {
      master: w.address,
      address: decoded.address,
      name: chainKey ? keyDisplayName(locale, chainKey) : t(locale, "ak_key_plain"),
      permissions: chainKey?.permissions ?? [],
      signingPrivateKey: decoded.signingPrivateKey,
      encryptionPrivateKey: decoded.encryptionPrivateKey ?? "",
      escrowedAgentEncKey: "",
      escrowNonce: "",
      expiresAtUnix: chainKey?.expiresAt ?? 0,
      createdAt: Math.floor(services.now() / 1000),
    };
    try {
      const [sealed] = await services.seal([record]);
      if (sealed) onStoreAgent(sealed);
    } catch (err) {
      setImportResult({ ok: false, text: describeError(err, locale, t(locale, "ak_import_failed")) });
      return;
    }
    const account = `${w.name} · ${shortAddress(w.address)}`;
    let message = !listRead ? tf(locale, "ak_import_unverified", { account }) : chainKey ? t(locale, "ak_import_ok") : tf(locale, "ak_import_not_on_chain", { account });
    if (!decoded.encryptionPrivateKey) message += ` ${t(locale, "ak_import_no_enc")}`;
    setImportResult({ ok: true, text: message });
    setImportText("");
    void load();
  };

  // One chain write of a dialog, then a notice and a reload.
  const write = async (run: (w: AgentWallet) => Promise<void>, done: string, fail: (text: string) => void) => {
    if (!wallet) return;
    setBusy(true);
    try {
      await run(wallet);
      setDialog(null);
      setNotice(t(locale, done));
      void load();
    } catch (err) {
      fail(sendErrorText(locale, err));
    } finally {
      setBusy(false);
    }
  };

  const confirmDialog = async () => {
    if (!dialog || !wallet) return;
    const agent = dialog.key.agentAddress;
    // What the PIN prompt shows of a change to this key: the dialog's title, the key, and facts.
    const summary = (title: string, facts: WriteSummary["facts"] = []): WriteSummary => ({
      action: t(locale, title),
      facts: [{ label: t(locale, "ak_manage_key"), value: `${localOf(agent)?.name ?? ""} ${agent}`.trim(), mono: true }, ...facts],
    });
    if (dialog.kind === "revoke") {
      await write(
        (w) => writes.revoke(w, agent, summary("ak_revoke_title")),
        "ak_ok_revoked",
        (text) => {
          setDialog(null);
          setError(text);
        },
      );
    } else if (dialog.kind === "extend") {
      const day = dialog.value.trim();
      const min = minExpiryDate(services.now());
      let candidate = Number.NaN;
      try {
        if (/^\d{4}-\d{2}-\d{2}$/.test(day) && day >= min) candidate = expiryDateUnix(day);
      } catch {
        candidate = Number.NaN;
      }
      const expiry = adjustedExpiryUnix(dialog.key.expiresAt, candidate, Math.floor(services.now() / 1000));
      if (expiry === null) return setDialog({ ...dialog, error: t(locale, "ak_err_expiry_date") });
      if (expiry === 0) return setDialog({ ...dialog, error: t(locale, "ak_err_expiry_same") });
      await write(
        (w) => writes.extend(w, agent, expiry, summary("ak_manage_extend_title", [{ label: t(locale, "ak_manage_expires"), value: expiryDay(expiry) }])),
        "ak_ok_extended",
        (text) => setDialog({ ...dialog, error: text }),
      );
    } else if (dialog.kind === "topup") {
      const patch = quotaPatch(dialog.total, dialog.daily);
      if (!patch.ok) return setDialog({ ...dialog, error: t(locale, patch.reason === "empty" ? "ak_err_limit_empty" : "ak_err_limit") });
      await write(
        (w) =>
          writes.changeLimits(
            w,
            agent,
            patch.totalLimitWei,
            patch.dailyLimitWei,
            summary("ak_manage_topup_title", [
              ...(patch.totalLimitWei !== "" ? [{ label: t(locale, "ak_manage_total"), value: limitWeiText(locale, patch.totalLimitWei) }] : []),
              ...(patch.dailyLimitWei !== "" ? [{ label: t(locale, "ak_manage_daily"), value: limitWeiText(locale, patch.dailyLimitWei) }] : []),
            ]),
          ),
        "ak_ok_topup",
        (text) => setDialog({ ...dialog, error: text }),
      );
    } else if (dialog.kind === "scope") {
      const scope = resolveDataScope(dialog.allData, dialog.selected);
      const current = dialog.key.dataScope;
      if (scope.length === current.length && scope.every((id) => current.includes(id))) return setDialog(null);
      const local = localOf(agent);
      const vault = await services.vaultKey(wallet.address, gatewayUrl);
      const encryption = local?.encryptionPrivateKey ? await services.openSecret(local.encryptionPrivateKey) : null;
      if (!vault || !encryption) return setDialog({ ...dialog, error: t(locale, "ak_scope_err_key") });
      await write(
        (w) =>
          writes.changeScope(
            w,
            agent,
            scope,
            encryption,
            vault,
            summary("ak_scope", [{ label: t(locale, "ak_scope"), value: scope.length === 0 ? t(locale, "ak_scope_all") : scope.map((id) => collectionNames.get(id) ?? id).join(", ") }]),
          ),
        "ak_scope_ok",
        (text) => setDialog({ ...dialog, error: text }),
      );
    } else if (dialog.kind === "sharing") {
      const change = sharingChange(locale, dialog.key.permissions.length > 0 ? dialog.key.permissions : null);
      if (!change.ok) return setDialog({ ...dialog, error: change.text });
      await write(
        (w) =>
          writes.changeSharing(
            w,
            agent,
            change.permissions,
            summary("ak_sharing_title", [{ label: t(locale, "ak_permissions"), value: change.permissions.map((p) => permissionLabel(table, p)).join(", ") }]),
          ),
        "ak_sharing_ok",
        (text) => setDialog({ ...dialog, error: text }),
      );
    }
  };

  const openExtend = (key: AgentKeyRecord) => {
    const now = services.now();
    const current = key.expiresAt > 0 ? expiryDay(key.expiresAt) : "";
    const value = current !== "" && current >= minExpiryDate(now) ? current : expiryPresetDate(todayInExpiryZone(now), 30);
    setDialog({ kind: "extend", key, value });
  };

  const table = texts(locale);
  const now = services.now();
  const noWallet = wallet === null;

  return (
    <div className="agent-keys-page" data-testid="agent-keys-view">
      <div className="toolbar">
        <button type="button" className="primary-button" disabled={noWallet} onClick={openForm} data-action="new-key">
          <Plus size={16} aria-hidden />
          <span>{t(locale, "ak_new_key")}</span>
        </button>
        <button type="button" className="secondary-button" disabled={noWallet} onClick={() => void load()} data-action="refresh">
          <RefreshCw size={16} aria-hidden />
          <span>{t(locale, "ak_refresh")}</span>
        </button>
      </div>
      {noWallet && <p className="notice">{t(locale, "ak_no_wallet")}</p>}
      {error && (
        <p className="field-hint error" role="alert" data-testid="ak-error">
          {error}
        </p>
      )}
      {notice && (
        <p className="notice" role="status" data-testid="ak-notice">
          {notice}
        </p>
      )}

      {keyBox && (
        <section className="surface hint-box agent-key-box" data-testid="ak-key-box">
          <p>{keyBox.message}</p>
          <code className="mono break agent-key-string">{keyBox.text}</code>
          <button type="button" className="secondary-button" onClick={() => void copyKey(keyBox.text, true)} data-action="copy-key">
            {copied ? <Check size={16} aria-hidden /> : <Copy size={16} aria-hidden />}
            <span>{t(locale, "ak_copy_key")}</span>
          </button>
        </section>
      )}
      {keyHidden && !keyBox && <p className="muted small">{t(locale, "ak_secret_hidden")}</p>}

      {formOpen && (
        <section className="surface agent-create-form" data-testid="ak-create-form">
          <h2 className="section-title">{t(locale, "ak_new_key")}</h2>
          <div className="form-grid">
            <label className="field">
              <span className="field-label">{t(locale, "ak_name")}</span>
              <input value={name} onChange={(e) => setName(e.target.value)} name="name" autoFocus />
            </label>
            <label className="field">
              <span className="field-label">{t(locale, "ak_valid_days")}</span>
              <input value={days} onChange={(e) => setDays(e.target.value)} name="days" inputMode="numeric" />
            </label>
            <label className="field">
              <span className="field-label">{t(locale, "ak_daily")}</span>
              <input value={dailyLimit} onChange={(e) => setDailyLimit(e.target.value)} name="daily" />
            </label>
            <label className="field">
              <span className="field-label">{t(locale, "ak_total")}</span>
              <input value={totalLimit} onChange={(e) => setTotalLimit(e.target.value)} name="total" />
            </label>
          </div>
          <div className="field">
            <span className="field-label">
              {t(locale, "ak_permissions")} {permissions.length}/{MAX_AGENT_KEY_PERMISSIONS}
            </span>
            {[...ALLOWED_PERMISSIONS, PERM_SHARE_DATA].map((p) => {
              const blocked = p === PERM_SHARE_DATA && !permissions.includes(PERM_MANAGE_DATA);
              return (
                <label className="check-row" key={p}>
                  <input type="checkbox" name={`perm-${p}`} checked={permissions.includes(p)} disabled={blocked} onChange={() => setPermissions(togglePermission(permissions, p))} />
                  <span>{permissionLabel(table, p)}</span>
                  <span className="muted small">{blocked ? t(locale, "ak_sharing_err_manage") : permissionHint(table, p)}</span>
                </label>
              );
            })}
          </div>
          <div className="field">
            <span className="field-label">{t(locale, "ak_scope_section")}</span>
            <label className="check-row">
              <input type="radio" name="scope" checked={allData} onChange={() => setAllData(true)} />
              <span>{t(locale, "ak_scope_all")}</span>
              <span className="muted small">{t(locale, "ak_scope_all_hint")}</span>
            </label>
            <label className="check-row">
              <input type="radio" name="scope" checked={!allData} onChange={() => setAllData(false)} />
              <span>{t(locale, "ak_scope_pick")}</span>
            </label>
            {!allData &&
              (collections.length === 0 ? (
                <p className="muted small">{t(locale, "ak_scope_no_collections")}</p>
              ) : (
                collections.map((c) => (
                  <label className="check-row" key={c.id}>
                    <input type="checkbox" checked={selected.includes(c.id)} onChange={() => setSelected(selected.includes(c.id) ? selected.filter((s) => s !== c.id) : [...selected, c.id])} />
                    <span>{c.name}</span>
                  </label>
                ))
              ))}
          </div>
          {formError && (
            <p className="field-hint error" role="alert" data-testid="ak-form-error">
              {formError}
            </p>
          )}
          <div className="page-actions">
            <button type="button" className="secondary-button" onClick={() => setFormOpen(false)}>
              {t(locale, "wallet_confirm_cancel")}
            </button>
            <button type="button" className="primary-button" onClick={() => void create()} data-action="create">
              <KeyRound size={16} aria-hidden />
              <span>{t(locale, "ak_create")}</span>
            </button>
          </div>
        </section>
      )}

      <section className="surface agent-import" data-testid="ak-import">
        <h2 className="section-title" id={`${headingIds}-import`}>
          {t(locale, "ak_import_title")}
        </h2>
        <p className="muted small">{t(locale, "ak_import_hint")}</p>
        {wallet && <p className="muted small">{tf(locale, "ak_import_account", { account: `${wallet.name} · ${shortAddress(wallet.address)}` })}</p>}
        <div className="input-with-action">
          <textarea
            value={importText}
            placeholder={`${AGENT_KEY_PREFIX}…`}
            onChange={(e) => setImportText(e.target.value)}
            rows={2}
            name="import"
            disabled={noWallet}
            aria-labelledby={`${headingIds}-import`}
          />
          <button type="button" className="secondary-button" disabled={noWallet || importText.trim() === ""} onClick={() => void importKey()} data-action="import">
            <Upload size={16} aria-hidden />
            <span>{t(locale, "ak_import")}</span>
          </button>
        </div>
        {importResult && (
          <p className={importResult.ok ? "notice" : "field-hint error"} role={importResult.ok ? "status" : "alert"} data-testid="ak-import-result">
            {importResult.text}
          </p>
        )}
      </section>

      <section className="surface agent-key-list">
        {keys.length === 0 && made !== null ? (
          <p className="field-hint" role="status">
            {made === "reading" && <Loader2 size={14} className="spin" aria-hidden />} {t(locale, made === "reading" ? "ak_list_reading" : "ak_list_unlisted")}
          </p>
        ) : keys.length === 0 ? (
          <EmptyState title={t(locale, "ak_none")} body={t(locale, "ak_explainer")} />
        ) : (
          keys.map((key) => {
            const local = localOf(key.agentAddress);
            const revoked = isRevoked(key);
            const expired = isExpired(key, now);
            const badge = keyBadge(key, now);
            const allowance = allowances.get(key.agentAddress.toLowerCase());
            const agent = key.agentAddress || (key.agentPub ? addressOfPublicKey(key.agentPub) : "");
            const granted = key.permissions.includes(PERM_SHARE_DATA);
            return (
              <article className="list-row agent-key-row" key={agent} data-agent={agent.toLowerCase()} data-state={badge} aria-labelledby={`${headingIds}-${agent}`}>
                <div className="row-between">
                  <h3 id={`${headingIds}-${agent}`}>
                    {keyDisplayName(locale, key, local)} <span className={badge === "ak_revoked" ? "badge danger" : badge === "ak_expired" ? "badge warn" : "badge ok"}>{t(locale, badge)}</span>
                  </h3>
                  <span className="mono small">{shortAddress(agent)}</span>
                </div>
                <dl className="detail-grid">
                  <div className="detail-item">
                    <dt className="muted small">{t(locale, "wallet_address_label")}</dt>
                    <dd className="mono small break" data-field="address">
                      {agent}
                    </dd>
                  </div>
                  <div className="detail-item">
                    <dt className="muted small">{t(locale, "ak_remaining")}</dt>
                    <dd data-field="remaining">{remainingText(locale, key, allowance)}</dd>
                  </div>
                  <div className="detail-item">
                    <dt className="muted small">{t(locale, "ak_daily_remaining")}</dt>
                    <dd data-field="daily">{dailyText(locale, key, allowance)}</dd>
                  </div>
                  <div className="detail-item">
                    <dt className="muted small">{t(locale, "ak_used_total")}</dt>
                    <dd data-field="used">{usedText(allowance?.totalUsed ?? key.usedTotal)}</dd>
                  </div>
                  <div className="detail-item">
                    <dt className="muted small">{t(locale, "ak_expires")}</dt>
                    <dd>{localDateTime(key.expiresAt)}</dd>
                  </div>
                  <div className="detail-item">
                    <dt className="muted small">{t(locale, "ak_scope")}</dt>
                    <dd data-field="scope">{scopeText(locale, key, collectionNames)}</dd>
                  </div>
                  <div className="detail-item">
                    <dt className="muted small">{t(locale, "ak_permissions")}</dt>
                    <dd className="chip-row">
                      {distinctTiers(key.permissions).map((p) => (
                        <span className="chip" title={permissionHint(table, p)} key={p}>
                          {permissionLabel(table, p)}
                        </span>
                      ))}
                    </dd>
                  </div>
                </dl>
                <p className="muted small">{[resetText(locale, allowance), t(locale, "ak_quota_note")].filter((p) => p !== "—").join(" · ")}</p>
                <div className="page-actions">
                  {local && (
                    <button type="button" className="secondary-button" onClick={() => void exportKey(key)} data-action="export">
                      <Download size={16} aria-hidden />
                      <span>{t(locale, "ak_export")}</span>
                    </button>
                  )}
                  {local && !revoked && !expired && (
                    <button type="button" className="secondary-button" onClick={() => void handoff(key)} data-action="handoff">
                      <Share2 size={16} aria-hidden />
                      <span>{t(locale, "ak_handoff")}</span>
                    </button>
                  )}
                  <button type="button" className="secondary-button" disabled={revoked} onClick={() => openExtend(key)} data-action="extend">
                    {t(locale, "ak_extend")}
                  </button>
                  <button type="button" className="secondary-button" disabled={revoked} onClick={() => setDialog({ kind: "topup", key, total: "", daily: "" })} data-action="topup">
                    {t(locale, "ak_topup")}
                  </button>
                  {local?.encryptionPrivateKey && key.wrappedDataKey !== "" && !revoked && (
                    <button
                      type="button"
                      className="secondary-button"
                      onClick={() => setDialog({ kind: "scope", key, allData: key.dataScope.length === 0, selected: [...key.dataScope] })}
                      data-action="scope"
                    >
                      {t(locale, "ak_scope")}
                    </button>
                  )}
                  {!revoked && key.permissions.length > 0 && (
                    <button type="button" className="secondary-button" onClick={() => setDialog({ kind: "sharing", key })} data-action="sharing">
                      {t(locale, "ak_sharing")} · {t(locale, granted ? "ak_sharing_on" : "ak_sharing_off")}
                    </button>
                  )}
                  <button type="button" className="secondary-button" onClick={() => setDialog({ kind: "tokens", key })} data-action="tokens">
                    {t(locale, "ak_tokens")}
                  </button>
                  <button type="button" className="danger-button" disabled={revoked} onClick={() => setDialog({ kind: "revoke", key })} data-action="revoke">
                    {t(locale, "ak_revoke")}
                  </button>
                </div>
              </article>
            );
          })
        )}
      </section>

      {flow && <AgentFlowDialog flow={flow} locale={locale} copied={copied} onCopy={() => flow.agentKey && void copyKey(flow.agentKey, false)} onClose={closeFlow} />}
      {dialog?.kind === "revoke" && (
        <ConfirmDialog
          title={t(locale, "ak_revoke_title")}
          rows={[{ label: t(locale, "ak_manage_key"), value: keyDisplayName(locale, dialog.key, localOf(dialog.key.agentAddress)) }]}
          note={t(locale, "ak_confirm_revoke")}
          destructive
          busy={busy}
          busyLabel={t(locale, "wallet_sending")}
          cancelLabel={t(locale, "wallet_confirm_cancel")}
          confirmLabel={t(locale, "ak_revoke")}
          onCancel={() => !busy && setDialog(null)}
          onConfirm={() => void confirmDialog()}
        />
      )}
      {dialog?.kind === "sharing" && (
        <ConfirmDialog
          title={t(locale, "ak_sharing_title")}
          rows={[
            { label: t(locale, "ak_manage_key"), value: keyDisplayName(locale, dialog.key, localOf(dialog.key.agentAddress)) },
            { label: t(locale, "ak_sharing_state"), value: t(locale, dialog.key.permissions.includes(PERM_SHARE_DATA) ? "ak_sharing_on" : "ak_sharing_off") },
          ]}
          note={
            dialog.error ??
            t(locale, dialog.key.permissions.includes(PERM_SHARE_DATA) ? "ak_sharing_withdraw_note" : canGrantSharing(dialog.key.permissions) ? "ak_sharing_grant_note" : "ak_sharing_err_manage")
          }
          destructive={dialog.key.permissions.includes(PERM_SHARE_DATA)}
          busy={busy}
          busyLabel={t(locale, "wallet_sending")}
          cancelLabel={t(locale, "wallet_confirm_cancel")}
          confirmLabel={t(locale, dialog.key.permissions.includes(PERM_SHARE_DATA) ? "ak_sharing_withdraw" : "ak_sharing_grant")}
          onCancel={() => !busy && setDialog(null)}
          onConfirm={() => void confirmDialog()}
        />
      )}
      {dialog?.kind === "tokens" && (
        <AgentTokenLimitsDialog
          locale={locale}
          gatewayUrl={gatewayUrl}
          wallet={wallet}
          agentAddress={dialog.key.agentAddress}
          agentLabel={keyDisplayName(locale, dialog.key, localOf(dialog.key.agentAddress))}
          agentActive={!isRevoked(dialog.key) && !isExpired(dialog.key, now)}
          reads={tokenReads}
          writes={writes}
          onClose={() => setDialog(null)}
          onChanged={() => void load()}
        />
      )}
      {dialog?.kind === "scope" && (
        <ScopeDialog
          locale={locale}
          dialog={dialog}
          name={keyDisplayName(locale, dialog.key, localOf(dialog.key.agentAddress))}
          current={scopeText(locale, dialog.key, collectionNames)}
          collections={[...collections, ...dialog.key.dataScope.filter((id) => !collectionNames.has(id)).map((id) => ({ id, name: id }))]}
          busy={busy}
          onChange={(next) => setDialog({ ...dialog, ...next, error: undefined } as Dialog)}
          onConfirm={() => void confirmDialog()}
          onCancel={() => !busy && setDialog(null)}
        />
      )}
      {dialog?.kind === "extend" && (
        <AgentManageDialog
          title={t(locale, "ak_manage_extend_title")}
          rows={[
            { label: t(locale, "ak_manage_key"), value: keyDisplayName(locale, dialog.key, localOf(dialog.key.agentAddress)) },
            { label: t(locale, "ak_manage_expires"), value: localDateTime(dialog.key.expiresAt) },
          ]}
          presets={[30, 90, 365].map((n) => ({ label: tf(locale, "ak_expiry_preset_days", { days: n }), value: expiryPresetDate(todayInExpiryZone(now), n) }))}
          inputLabel={t(locale, "ak_extend_days")}
          inputType="date"
          inputMin={minExpiryDate(now)}
          value={dialog.value}
          onValue={(value) => setDialog({ ...dialog, value, error: undefined } as Dialog)}
          note={t(locale, "ak_manage_extend_note")}
          error={dialog.error ?? ""}
          busy={busy}
          busyLabel={t(locale, "wallet_sending")}
          confirmLabel={t(locale, "ak_extend")}
          cancelLabel={t(locale, "wallet_confirm_cancel")}
          onConfirm={() => void confirmDialog()}
          onCancel={() => !busy && setDialog(null)}
        />
      )}
      {dialog?.kind === "topup" && (
        <AgentManageDialog
          title={t(locale, "ak_manage_topup_title")}
          rows={[
            { label: t(locale, "ak_manage_key"), value: keyDisplayName(locale, dialog.key, localOf(dialog.key.agentAddress)) },
            { label: t(locale, "ak_manage_total"), value: totalLimitText(locale, currentLimits(dialog.key)) },
            { label: t(locale, "ak_manage_daily"), value: dailyText(locale, currentLimits(dialog.key), undefined) },
          ]}
          inputLabel={t(locale, "ak_topup_amount")}
          value={dialog.total}
          onValue={(total) => setDialog({ ...dialog, total, error: undefined } as Dialog)}
          secondInput={{ label: t(locale, "ak_topup_daily_amount"), value: dialog.daily, onValue: (daily) => setDialog({ ...dialog, daily, error: undefined } as Dialog) }}
          note={t(locale, "ak_manage_topup_note")}
          error={dialog.error ?? ""}
          busy={busy}
          busyLabel={t(locale, "wallet_sending")}
          confirmLabel={t(locale, "common_ok")}
          cancelLabel={t(locale, "wallet_confirm_cancel")}
          onConfirm={() => void confirmDialog()}
          onCancel={() => !busy && setDialog(null)}
        />
      )}
    </div>
  );
}

interface ScopeDialogProps {
  locale: Locale;
  dialog: { allData: boolean; selected: string[]; error?: string };
  name: string;
  current: string;
  collections: Collection[];
  busy: boolean;
  onChange: (next: { allData?: boolean; selected?: string[] }) => void;
  onConfirm: () => void;
  onCancel: () => void;
}

// A key's data scope: all data, or a choice among the wallet's collections and the ids the
// key already holds.
function ScopeDialog({ locale, dialog, name, current, collections, busy, onChange, onConfirm, onCancel }: ScopeDialogProps) {
  const titleId = "agent-scope-title";
  const toggle = (id: string) => onChange({ selected: dialog.selected.includes(id) ? dialog.selected.filter((s) => s !== id) : [...dialog.selected, id] });
  return (
    <ModalDialog titleId={titleId} dismissible={!busy} onClose={onCancel} className="agent-scope-dialog">
      <div className="modal-card">
        <h1 id={titleId}>{t(locale, "ak_scope")}</h1>
        <DialogRows
          rows={[
            { label: t(locale, "ak_manage_key"), value: name },
            { label: t(locale, "ak_scope_current"), value: current },
          ]}
        />
        <label className="check-row">
          <input type="radio" name="scope-mode" checked={dialog.allData} disabled={busy} onChange={() => onChange({ allData: true })} />
          <span>{t(locale, "ak_scope_all")}</span>
        </label>
        <label className="check-row">
          <input type="radio" name="scope-mode" checked={!dialog.allData} disabled={busy} onChange={() => onChange({ allData: false })} />
          <span>{t(locale, "ak_scope_pick")}</span>
        </label>
        <p className="modal-note">{t(locale, dialog.allData ? "ak_scope_all_hint" : "ak_scope_add_hint")}</p>
        {!dialog.allData &&
          (collections.length === 0 ? (
            <p className="muted small">{t(locale, "ak_scope_no_collections")}</p>
          ) : (
            collections.map((c) => (
              <label className="check-row" key={c.id}>
                <input type="checkbox" name={`scope-${c.id}`} checked={dialog.selected.includes(c.id)} disabled={busy} onChange={() => toggle(c.id)} />
                <span>{c.name}</span>
              </label>
            ))
          ))}
        {dialog.error && (
          <p className="field-hint error" role="alert">
            {dialog.error}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="secondary-button" disabled={busy} onClick={onCancel}>
            {t(locale, "wallet_confirm_cancel")}
          </button>
          <button type="button" className="primary-button" disabled={busy || (!dialog.allData && dialog.selected.length === 0)} onClick={onConfirm}>
            <span>{busy ? t(locale, "wallet_sending") : t(locale, "ak_scope_approve")}</span>
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
