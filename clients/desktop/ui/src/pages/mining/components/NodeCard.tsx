// The mining page's node card (section "mining-status"): whose miner runs, the live session,
// the node's standing and the start and stop buttons. Why a start cannot be made is said beside
// the button (with the way to the mining config page where that is where it is mended), and
// why the last start was refused stays on the card until the next start.
import { Loader2, Play, Square } from "lucide-react";
import { useRef } from "react";
import { formatTokenAmount } from "../../../format/amounts";
import { shortAddress } from "../../../format/address";
import { chainStatusText, miningText, miningTextf } from "../../../mining/texts";
import { say } from "../../../texts/phrase";
import { Detail } from "../../../ui/Metric";
import { formatLiveTokens, formatOstNumber, formatUptime, sessionFigures, TOKEN_UNIT } from "../miningFormat";
import { countOf, deriveMining, startBlockReason, startDisabled, stopDisabled } from "../miningDerived";
import type { MiningViewProps } from "../miningViewTypes";
import { LiveNumber, LiveProof, useNow } from "./liveFigures";
import { MiningHashStream } from "./MiningHashStream";

const REACH_KEYS: Record<string, string> = { direct: "min_reach_direct", relay: "min_reach_relay", endpoint: "min_reach_endpoint" };
// What the reachability line says: nothing while no miner runs; the miner's own word once it
// answers; and, where it finds no way in from outside although the chain holds it active and it
// answers here, that it runs but only this machine reaches it (not that it still waits).
export function reachabilityKey(running: boolean, reachability: string, chainStatus: unknown): string | null {
  if (!running) return null;
  const known = REACH_KEYS[reachability];
  if (known !== undefined) return known;
  return reachability === "none" && chainStatus === "active" ? "min_reach_local" : "min_reach_none";
}

// The reasons a start cannot be made that the mining config page mends.
const CONFIG_REASONS = new Set(["min_stake_need_first", "min_start_blocked_capacity", "min_err_chain_rpc"]);

// The proof item is made anew, with its pulse, each time the accepted proofs grow.
function useProofPulse(proofs: number): number {
  const seen = useRef(proofs);
  const pulses = useRef(0);
  if (proofs > seen.current) pulses.current += 1;
  seen.current = proofs;
  return pulses.current;
}

export function NodeCard({ view }: { view: MiningViewProps }) {
  const { locale, runtime, minerStats: stats } = view;
  const text = (key: string) => miningText(locale, key);
  const textf = (key: string, values: Record<string, unknown>) => miningTextf(locale, key, values);
  const now = useNow();
  const d = deriveMining(view, now);
  const session = sessionFigures(view.session, d.rewardsTotal, now);
  const pulse = useProofPulse(d.proofOk);
  const running = runtime.running;
  const stopping = runtime.stopping;
  const block = startBlockReason(view, d);
  // Said beside Start while it cannot start this wallet's miner.
  const blocked = block !== null && (!running || d.otherWallet);
  const selected = view.selectedWallet?.address ?? "";
  const heading = d.otherWallet ? "min_running_other_wallet" : running ? "min_running" : "min_stopped";
  const reach = reachabilityKey(running && !d.otherWallet, runtime.reachability, stats?.status);
  const stopLabel = stopping ? text("min_stopping_short") : d.otherWallet ? textf("min_other_wallet_stop", { owner: d.ownerShort }) : text("min_stop");
  return (
    <section className="surface mining-node" id="mining-status" aria-labelledby="mining-node-title">
      {d.otherWallet && (
        <div className="mining-owner-banner" role="alert">
          <div className="mining-owner-banner-head">
            <strong>{text("min_running_other_wallet")}</strong>
          </div>
          <p className="small">{textf("min_other_wallet_running_note", { owner: shortAddress(runtime.minerAddress), selected: shortAddress(selected) })}</p>
        </div>
      )}
      <h2 className="section-title" id="mining-node-title">
        {text("min_node_title")}
      </h2>
      <div className="mining-node-head">
        <span className={running ? "node-dot online" : "node-dot"} aria-hidden="true" />
        <div>
          <h3>{text(heading)}</h3>
          <p className="section-sub muted small">{text("min_running_note")}</p>
        </div>
      </div>
      {view.startRefusal !== null && !running && (
        <p className="field-hint error mining-start-refusal" role="alert">
          {say(locale, view.startRefusal)}
        </p>
      )}
      {running && !d.otherWallet && (
        <div className="mining-hero" aria-label={text("min_session_title")} role="group">
          <div className="mining-hero-head">
            <span className="mining-hero-label">{text("min_session_title")}</span>
            <span className="mining-hero-live">
              <span className="live-dot" aria-hidden="true" />
              {text("min_live")}
            </span>
          </div>
          <div className="mining-hero-value">
            <LiveNumber value={session.earnings} format={formatLiveTokens} />
            <span className="mining-hero-unit">{TOKEN_UNIT}</span>
          </div>
          <div className="mining-hero-meta small">
            <span>{textf("min_session_uptime", { time: formatUptime(session.uptime) })}</span>
            <span>{textf("min_session_rate", { rate: formatOstNumber(session.rate) })}</span>
            <span key={pulse} className={pulse > 0 ? "proof-pulse" : undefined}>
              <LiveProof locale={locale} value={d.proofOk} />
            </span>
          </div>
          <span className="mining-hero-caption small">{text("min_hash_stream_label")}</span>
          <MiningHashStream />
        </div>
      )}
      <div className="detail-grid">
        <Detail label={text("min_miner_address")} value={selected ? shortAddress(selected) : text("min_no_wallet")} />
        {d.otherWallet && <Detail label={text("min_active_miner_address")} value={shortAddress(runtime.minerAddress)} />}
        <Detail label={text("min_chain_status")} value={chainStatusText(locale, stats?.status)} />
        <Detail label={text("min_onchain_stake")} value={typeof stats?.stake === "string" && stats.stake !== "" ? formatTokenAmount(stats.stake) : "-"} />
        <Detail label={text("min_consecutive_failures")} value={String(countOf(stats?.consecutive_failures))} />
        <Detail label={text("chain_node")} value={view.chainUrl} />
        <Detail label={text("min_endpoint")} value={view.config.endpoint.trim() || text("min_endpoint_none")} />
        <Detail label={text("min_reachability")} value={reach === null ? "-" : text(reach)} />
        <Detail label={text("min_listen_port")} value={view.config.addr || "-"} />
        <Detail label={text("min_pid")} value={runtime.pid !== null ? String(runtime.pid) : "-"} />
      </div>
      {d.registered && stats?.announced_fresh === false && <p className="field-hint">{text("min_announce_stale")}</p>}
      {view.config.chainRpc.trim() === "" && <p className="field-hint">{text("min_repair_off_note")}</p>}
      <div className="mining-actions-divider" />
      <div className="action-stack row-between">
        <button type="button" className="primary-button" disabled={startDisabled(view, d)} aria-describedby={blocked ? "mining-start-blocked" : undefined} onClick={view.onStart}>
          {view.busy === "mining" ? <Loader2 size={14} className="spin" aria-hidden /> : <Play size={14} aria-hidden />}
          {text("min_start")}
        </button>
        <button type="button" className="secondary-button" disabled={stopDisabled(view)} onClick={view.onStop}>
          {stopping || view.busy === "mining-stop" ? <Loader2 size={14} className="spin" aria-hidden /> : <Square size={14} aria-hidden />}
          {stopLabel}
        </button>
      </div>
      {block && blocked && (
        <p className="field-hint mining-start-blocked" id="mining-start-blocked">
          <span>{textf(block.key, block.values ?? {})}</span>
          {CONFIG_REASONS.has(block.key) && (
            <button type="button" className="link-button" onClick={view.onOpenConfig}>
              {text("min_open_config")}
            </button>
          )}
        </p>
      )}
    </section>
  );
}
