import { formatTokenAmount } from "../../../format/amounts";
import { formatSize } from "../../../format/sizes";
import { ConfigGroup } from "./ConfigGroup";
import { miningText, miningTextf, type Locale } from "../../../mining/texts";
import { type Preset, type StakeConfigModel } from "../stakeConfigModel";

const BIND_BADGES = {
  disk: { key: "min_pair_bind_disk", tone: "warn" },
  stake: { key: "min_pair_bind_stake", tone: "warn" },
  min: { key: "min_pair_bind_min", tone: "bad" },
} as const;

function presetLabel(locale: Locale, preset: Preset): string {
  const values = { amount: formatTokenAmount(preset.stakeWei), size: formatSize(preset.capacityBytes ?? 0) };
  return miningTextf(locale, preset.key, values);
}

// How stake and capacity cover each other, with the three presets of a miner not yet registered.
export function PairingPanel({ locale, model, onPreset }: { locale: Locale; model: StakeConfigModel; onPreset: (preset: Preset) => void }) {
  const text = (key: string) => miningText(locale, key);
  const p = model.pairing;
  const bind = p.bind === null ? null : BIND_BADGES[p.bind];
  return (
    <ConfigGroup id="min-pair-title" title={text("min_pair_title")} className="mining-pairing">
      {model.presets.length > 0 && (
        <div className="chip-row">
          {model.presets.map((preset) => (
            <button key={preset.key} type="button" className="chip" disabled={!preset.enabled} title={text(preset.note)} onClick={() => onPreset(preset)}>
              {presetLabel(locale, preset)}
            </button>
          ))}
        </div>
      )}
      <dl className="modal-rows">
        <div className="modal-row">
          <dt>{text("min_pair_need")}</dt>
          <dd>
            {formatTokenAmount(p.requiredStakeWei)}{" "}
            {p.shortfallWei > 0n ? (
              <span className="asset-status warn">{miningTextf(locale, "min_pair_short", { amount: formatTokenAmount(p.shortfallWei) })}</span>
            ) : (
              <span className="asset-status ok">{text("min_pair_ok")}</span>
            )}
          </dd>
        </div>
        <div className="modal-row">
          <dt>{text("min_pair_cover")}</dt>
          <dd>{p.coveredBytes === null ? text("min_pair_cover_off") : formatSize(p.coveredBytes)}</dd>
        </div>
        <div className="modal-row">
          <dt>{text("min_pair_effective")}</dt>
          <dd>
            {formatSize(p.effectiveBytes)} {bind && <span className={`asset-status ${bind.tone}`}>{text(bind.key)}</span>}
          </dd>
        </div>
        <div className="modal-row">
          <dt>{text("min_pair_coverage")}</dt>
          <dd>{p.coveragePct === null ? "—" : `${p.coveragePct}%`}</dd>
        </div>
        <div className="modal-row">
          <dt>{text("min_pair_idle_stake")}</dt>
          <dd>{formatTokenAmount(p.idleStakeWei > 0n ? p.idleStakeWei : 0n)}</dd>
        </div>
        <div className="modal-row">
          <dt>{text("min_pair_idle_cover")}</dt>
          <dd>{formatSize(p.idleCoverageBytes > 0 ? p.idleCoverageBytes : 0)}</dd>
        </div>
      </dl>
    </ConfigGroup>
  );
}
