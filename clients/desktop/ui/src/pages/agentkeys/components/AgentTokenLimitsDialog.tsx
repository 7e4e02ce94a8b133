// The ERC-20 limits of one agent key: the key's token mode and per-token limits, the wallet's
// held tokens to pick from, and the writes (a limit, a removal, the mode). The reads and the
// writes are the agent keys flow's; answers of an earlier key, wallet or gateway are dropped.
import { Loader2, LockOpen } from "lucide-react";
import { useCallback, useEffect, useId, useState } from "react";
import { formatUnits, parseUnits } from "../../../chain/evm/evm";
import { describeError, sendErrorText } from "../../../format/errors";
import { ADDRESS_CHECKSUM_ERROR, readAddressField } from "../../../format/address";
import type { HeldToken } from "../../../keychain/agentRules";
import type { TokenPolicies, TokenPolicy } from "../../../keys/agentRecords";
import { t, tf, type Locale } from "../../../texts/translate";
import { ConfirmDialog } from "../../../ui/ConfirmDialog";
import { ModalDialog } from "../../../ui/ModalDialog";
import { useEntityRequestGuard } from "../../../ui/requestGuard";
import type { AgentWallet } from "../../../app/services/agentKeyServices";
import type { AgentKeyWrites, WriteSummary } from "../../../app/flows/agentkeys/agentKeyWrites";
import type { AgentTokenMeta as TokenMeta, AgentTokenReads } from "../../../app/flows/agentkeys/agentTokenReads";

export interface AgentTokenLimitsDialogProps {
  locale: Locale;
  // The gateway the reads go to: a change drops the answers of the last one.
  gatewayUrl: string;
  wallet: AgentWallet | null;
  agentAddress: string;
  agentLabel: string;
  agentActive: boolean;
  reads: AgentTokenReads;
  writes: Pick<AgentKeyWrites, "setTokenPolicy" | "removeTokenPolicy" | "setTokenMode">;
  onClose: () => void;
  onChanged: () => void;
}

// A limit typed in token units: "-1" and "0" stay, a positive amount becomes base units; null
// for anything else.
export function tokenLimitUnits(text: string, decimals: number): string | null {
  const v = text.trim();
  if (v === "-1" || v === "0") return v;
  try {
    const units = parseUnits(v, decimals);
    return units > 0n ? units.toString() : null;
  } catch {
    return null;
  }
}

function limitText(locale: Locale, raw: string, meta: TokenMeta | undefined): string {
  if (raw === "-1") return t(locale, "ak_unlimited");
  if (raw === "0") return t(locale, "ak_limit_zero");
  return meta && /^\d+$/.test(raw) ? formatUnits(BigInt(raw), meta.decimals) : raw;
}

export function AgentTokenLimitsDialog(p: AgentTokenLimitsDialogProps) {
  const { locale, wallet, agentAddress, reads, writes } = p;
  const titleId = useId();
  const [policies, setPolicies] = useState<TokenPolicies | null>(null);
  const [held, setHeld] = useState<HeldToken[]>([]);
  const [meta, setMeta] = useState<Map<string, TokenMeta>>(new Map());
  const [token, setToken] = useState("");
  const [loaded, setLoaded] = useState<{ token: string; meta: TokenMeta } | null>(null);
  const [perAction, setPerAction] = useState("");
  const [daily, setDaily] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState<"mode" | "save" | "remove" | null>(null);
  const [confirm, setConfirm] = useState<{ kind: "all" } | { kind: "remove"; policy: TokenPolicy } | null>(null);
  const entity = `${p.gatewayUrl}|${agentAddress}|${wallet?.address ?? ""}`;
  const limitsGuard = useEntityRequestGuard(entity);
  const tokenGuard = useEntityRequestGuard(entity);

  const load = useCallback(async () => {
    await limitsGuard.run("agent-token-limits", () => reads.limits(agentAddress, wallet), {
      onSuccess: (read) => {
        setPolicies(read.policies);
        setHeld(read.held);
        setMeta(read.meta);
      },
      onError: (err) => setError(describeError(err, locale)),
    });
  }, [agentAddress, reads, locale, wallet, limitsGuard]);

  useEffect(() => {
    void load();
  }, [load]);

  const canWrite = (): boolean => {
    if (!wallet) {
      setError(t(locale, "ak_tokens_need_wallet"));
      return false;
    }
    if (!p.agentActive) {
      setError(t(locale, "ak_tokens_err_key"));
      return false;
    }
    return true;
  };

  const write = async (kind: "mode" | "save" | "remove", run: (w: AgentWallet) => Promise<void>, done: string) => {
    if (!canWrite()) return;
    const w = wallet as AgentWallet;
    setBusy(kind);
    setError(null);
    try {
      await run(w);
      setNotice(t(locale, done));
      await load();
      p.onChanged();
      return true;
    } catch (err) {
      setError(sendErrorText(locale, err));
      return false;
    } finally {
      setBusy(null);
    }
  };

  // What the PIN prompt shows of a change of this key's token limits.
  const tokenSummary = (action: string, facts: WriteSummary["facts"] = []): WriteSummary => ({
    action: t(locale, action),
    facts: [{ label: t(locale, "ak_manage_key"), value: agentAddress, mono: true }, ...facts],
  });

  const loadToken = async (address: string) => {
    setError(null);
    const trimmed = address.trim();
    if (!/^0x[0-9a-fA-F]{40}$/.test(trimmed)) return setError(t(locale, "ak_tokens_token_bad"));
    if (readAddressField(trimmed).kind === "miswritten") return setError(t(locale, ADDRESS_CHECKSUM_ERROR));
    const lower = trimmed.toLowerCase();
    await tokenGuard.run("agent-token", () => reads.token(trimmed, wallet), {
      onSuccess: (m) => {
        const policy = policies?.policies.find((x) => x.token === lower);
        setToken(lower);
        setLoaded({ token: lower, meta: m });
        setPerAction(policy ? (policy.perActionLimit === "-1" || policy.perActionLimit === "0" ? policy.perActionLimit : formatUnits(BigInt(policy.perActionLimit), m.decimals)) : "");
        setDaily(policy ? (policy.dailyLimit === "-1" || policy.dailyLimit === "0" ? policy.dailyLimit : formatUnits(BigInt(policy.dailyLimit), m.decimals)) : "");
      },
      onError: (err) => setError(describeError(err, locale)),
    });
  };

  const save = async () => {
    if (!loaded) return setError(t(locale, "ak_tokens_token_load_first"));
    const action = tokenLimitUnits(perAction, loaded.meta.decimals);
    const day = tokenLimitUnits(daily, loaded.meta.decimals);
    if (action === null || day === null) return setError(t(locale, "ak_tokens_err_amount"));
    const used = policies?.policies.find((x) => x.token === loaded.token)?.dailyUsed ?? "0";
    if (day !== "-1" && day !== "0" && /^\d+$/.test(used) && BigInt(day) < BigInt(used)) return setError(t(locale, "ak_tokens_err_day_used"));
    const facts = [
      { label: t(locale, "ak_tokens_token"), value: loaded.meta.symbol ? `${loaded.meta.symbol} ${loaded.token}` : loaded.token, mono: true },
      { label: t(locale, "ak_tokens_per_action"), value: limitText(locale, action, loaded.meta) },
      { label: t(locale, "ak_tokens_per_day"), value: limitText(locale, day, loaded.meta) },
    ];
    await write(
      "save",
      (w) => writes.setTokenPolicy(w, agentAddress, { token: loaded.token, perActionLimit: action, dailyLimit: day, dailyUsed: used }, tokenSummary("ak_tokens_save", facts)),
      "ak_tokens_ok_save",
    );
  };

  const switchMode = async (mode: "all" | "whitelist") => {
    setConfirm(null);
    await write(
      "mode",
      (w) => writes.setTokenMode(w, agentAddress, mode, tokenSummary(mode === "all" ? "ak_tokens_to_all" : "ak_tokens_to_whitelist")),
      mode === "all" ? "ak_tokens_all_ok" : "ak_tokens_whitelist_ok",
    );
  };

  const remove = async (policy: TokenPolicy) => {
    setConfirm(null);
    const symbol = meta.get(policy.token)?.symbol;
    const ok = await write(
      "remove",
      (w) =>
        writes.removeTokenPolicy(
          w,
          agentAddress,
          policy.token,
          tokenSummary("ak_tokens_remove_title", [{ label: t(locale, "ak_tokens_token"), value: symbol ? `${symbol} ${policy.token}` : policy.token, mono: true }]),
        ),
      "ak_tokens_ok_remove",
    );
    if (ok && loaded?.token === policy.token) {
      setLoaded(null);
      setToken("");
    }
  };

  const mode = policies?.mode ?? "whitelist";
  return (
    <ModalDialog titleId={titleId} dismissible={busy === null} onClose={p.onClose} className="agent-tokens-dialog">
      <div className="modal-card">
        <h1 id={titleId}>
          {t(locale, "ak_tokens_title")} · {p.agentLabel}
        </h1>
        <p className="modal-note">{t(locale, "ak_tokens_intro")}</p>
        <div className="row-between">
          <span>
            {t(locale, "ak_tokens_mode")}: <strong data-field="mode">{t(locale, mode === "all" ? "ak_tokens_mode_all" : "ak_tokens_mode_whitelist")}</strong>
          </span>
          {mode === "whitelist" ? (
            <button type="button" className="danger-button" disabled={busy !== null} onClick={() => canWrite() && setConfirm({ kind: "all" })} data-action="to-all">
              {busy === "mode" ? t(locale, "ak_tokens_busy_mode") : t(locale, "ak_tokens_to_all")}
            </button>
          ) : (
            <button type="button" className="secondary-button" disabled={busy !== null} onClick={() => void switchMode("whitelist")} data-action="to-whitelist">
              {busy === "mode" ? t(locale, "ak_tokens_busy_mode") : t(locale, "ak_tokens_to_whitelist")}
            </button>
          )}
        </div>
        <p className="muted small">{t(locale, mode === "all" ? "ak_tokens_mode_all_note" : "ak_tokens_mode_whitelist_note")}</p>

        <h2 className="section-title">{t(locale, "ak_tokens_pick")}</h2>
        {held.length === 0 ? (
          <p className="muted small">{t(locale, "ak_tokens_pick_empty")}</p>
        ) : (
          <div className="chip-row">
            {held.map((h) => (
              <button type="button" className="chip" key={h.address} onClick={() => void loadToken(h.address)}>
                {h.symbol || h.address} {h.balance}
              </button>
            ))}
          </div>
        )}
        <div className="input-with-action">
          <input value={token} placeholder="0x…" onChange={(e) => setToken(e.target.value)} name="token" aria-label={t(locale, "ak_tokens_token")} />
          <button type="button" className="secondary-button" onClick={() => void loadToken(token)} data-action="load-token">
            {t(locale, "ak_tokens_token_load")}
          </button>
        </div>
        {loaded && (
          <p className="muted small" data-field="token-meta">
            {tf(locale, "ak_tokens_token_meta", { symbol: loaded.meta.symbol || "?", decimals: loaded.meta.decimals })}
            {loaded.meta.balance !== undefined && ` · ${tf(locale, "ak_tokens_master_balance", { balance: loaded.meta.balance, symbol: loaded.meta.symbol })}`}
          </p>
        )}
        <div className="form-grid">
          <label className="field">
            <span className="field-label">{t(locale, "ak_tokens_per_action")}</span>
            <input value={perAction} onChange={(e) => setPerAction(e.target.value)} name="per-action" />
          </label>
          <label className="field">
            <span className="field-label">{t(locale, "ak_tokens_per_day")}</span>
            <input value={daily} onChange={(e) => setDaily(e.target.value)} name="per-day" />
          </label>
        </div>
        <p className="muted small">{tf(locale, "ak_tokens_limit_hint", { decimals: loaded?.meta.decimals ?? 18 })}</p>
        <button type="button" className="primary-button" disabled={busy !== null} onClick={() => void save()} data-action="save-token">
          {busy === "save" && <Loader2 size={16} className="spin" aria-hidden />}
          <span>{busy === "save" ? t(locale, "ak_tokens_busy_save") : t(locale, "ak_tokens_save")}</span>
        </button>

        <h2 className="section-title">{t(locale, "ak_tokens_list")}</h2>
        {policies && policies.policies.length === 0 && <p className="muted small">{t(locale, "ak_tokens_empty")}</p>}
        {policies?.policies.map((policy) => {
          const m = meta.get(policy.token);
          return (
            <div className="list-row agent-token-row" key={policy.token} data-token={policy.token}>
              <span className="mono small">{m?.symbol || policy.token}</span>
              <span className="small">
                {tf(locale, "ak_tokens_current", { action: limitText(locale, policy.perActionLimit, m), day: limitText(locale, policy.dailyLimit, m) })} ·{" "}
                {tf(locale, "ak_tokens_used", { spent: limitText(locale, policy.dailyUsed, m) })}
                {m?.balance !== undefined && ` · ${tf(locale, "ak_tokens_master_balance", { balance: m.balance, symbol: m.symbol })}`}
              </span>
              <span className="action-stack">
                <button type="button" className="secondary-button" onClick={() => void loadToken(policy.token)}>
                  {t(locale, "ak_tokens_edit")}
                </button>
                <button type="button" className="danger-button" disabled={busy !== null} onClick={() => canWrite() && setConfirm({ kind: "remove", policy })} data-action="remove-token">
                  {busy === "remove" ? t(locale, "ak_tokens_busy_remove") : t(locale, "ak_tokens_remove")}
                </button>
              </span>
            </div>
          );
        })}
        <p className="muted small">{t(locale, "ak_tokens_note")}</p>
        {error && (
          <p className="field-hint error" role="alert" data-testid="ak-tokens-error">
            {error}
          </p>
        )}
        {notice && (
          <p className="notice" role="status" data-testid="ak-tokens-notice">
            {notice}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="secondary-button" disabled={busy !== null} onClick={p.onClose}>
            {t(locale, "ak_tokens_close")}
          </button>
        </div>
      </div>
      {confirm?.kind === "all" && (
        <ConfirmDialog
          title={t(locale, "ak_tokens_all_title")}
          note={t(locale, "ak_tokens_all_confirm")}
          destructive
          icon={LockOpen}
          cancelLabel={t(locale, "wallet_confirm_cancel")}
          confirmLabel={t(locale, "ak_tokens_to_all")}
          onCancel={() => setConfirm(null)}
          onConfirm={() => void switchMode("all")}
        />
      )}
      {confirm?.kind === "remove" && (
        <ConfirmDialog
          title={t(locale, "ak_tokens_remove_title")}
          rows={[
            { label: t(locale, "ak_tokens_token"), value: confirm.policy.token, mono: true },
            { label: t(locale, "ak_tokens_per_day"), value: limitText(locale, confirm.policy.dailyLimit, meta.get(confirm.policy.token)) },
          ]}
          note={t(locale, "ak_tokens_remove_confirm")}
          destructive
          cancelLabel={t(locale, "wallet_confirm_cancel")}
          confirmLabel={t(locale, "ak_tokens_remove")}
          onCancel={() => setConfirm(null)}
          onConfirm={() => void remove(confirm.policy)}
        />
      )}
    </ModalDialog>
  );
}
