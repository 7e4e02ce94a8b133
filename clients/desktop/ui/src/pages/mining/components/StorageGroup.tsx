import { FolderOpen, Loader2, RefreshCw } from "lucide-react";
import { useId, useState } from "react";
import { formatSize } from "../../../format/sizes";
import { clampCapacityToBounds } from "../../../mining/stakeCapacity";
import { ConfigGroup } from "./ConfigGroup";
import { miningText, miningTextf } from "../../../mining/texts";
import type { CapacityUnit } from "../../../app/store/types";
import type { MiningViewProps } from "../miningViewTypes";
import { type CapacityError, type StakeConfigModel, capacityFieldText, capacityFromField } from "../stakeConfigModel";

const UNITS: readonly CapacityUnit[] = ["TiB", "GiB"];

// The data directory, the declared capacity in TiB or GiB with its checks and chips, the change
// of a registered miner's capacity, and the disk under the directory.
export function StorageGroup({ view, model, redeemLocked }: { view: MiningViewProps; model: StakeConfigModel; redeemLocked: boolean }) {
  const { locale, config } = view;
  const text = (key: string) => miningText(locale, key);
  const unit = view.capacityUnit;
  // The text being typed, while the field has the focus: a half-typed "1." stays as typed.
  const [draft, setDraft] = useState<string | null>(null);
  const id = useId();
  const capacity = config.capacity;
  const store = (bytes: number) => {
    if (bytes !== capacity) view.onConfig({ capacity: bytes });
  };
  const errorSize: Record<CapacityError, number> = {
    min_capacity_below_used: model.usedBytes,
    min_capacity_over_disk: view.diskInfo?.freeBytes ?? 0,
    min_capacity_over_stake: model.coveredBytes ?? 0,
    min_capacity_below_min: model.minCapacityBytes,
  };
  const chipTitle = model.boundsInverted ? miningTextf(locale, "min_capacity_over_stake", { size: formatSize(model.coveredBytes ?? 0) }) : undefined;
  const lowerChip = Math.max(model.minCapacityBytes, model.usedBytes);
  const upper = model.bounds.max;
  const adjusting = view.busy === "adjust-capacity";
  const disk = view.diskInfo;
  return (
    <ConfigGroup id="min-storage-title" title={text("min_config_storage_title")}>
      <div className="form-grid">
        <div className="field wide">
          <label className="field-label" htmlFor={`${id}-dir`}>
            {text("min_data_dir")}
          </label>
          <span className="input-with-action">
            <input id={`${id}-dir`} value={config.dataDir} placeholder={disk?.dir} disabled={model.dataDirLocked} onChange={(e) => view.onConfig({ dataDir: e.target.value })} />
            <button type="button" className="secondary-button" disabled={model.dataDirLocked} onClick={view.onPickDataDir}>
              <FolderOpen size={16} aria-hidden />
              <span>{text("min_pick_dir")}</span>
            </button>
            <button type="button" className="secondary-button icon-button" title={text("min_refresh_disk")} aria-label={text("min_refresh_disk")} onClick={view.onRefreshDisk}>
              <RefreshCw size={16} aria-hidden />
            </button>
          </span>
        </div>
        {config.dataDir.trim() === "" && <p className="field-hint wide">{disk?.dir ? miningTextf(locale, "min_data_dir_default", { dir: disk.dir }) : text("min_data_dir_default_plain")}</p>}
        {model.dataDirLocked && <p className="field-hint error wide">{text("min_datadir_locked")}</p>}
        <div className="field wide">
          <label className="field-label" htmlFor={`${id}-capacity`}>
            {text("min_capacity_label")}
          </label>
          <span className="capacity-input-group">
            <input
              id={`${id}-capacity`}
              type="number"
              min={0}
              step={unit === "TiB" ? 0.1 : 1}
              className={model.capacityErrors.length > 0 ? "input-error" : undefined}
              aria-invalid={model.capacityErrors.length > 0}
              value={draft ?? capacityFieldText(capacity, unit)}
              onFocus={() => setDraft(capacityFieldText(capacity, unit))}
              onChange={(e) => {
                setDraft(e.target.value);
                const bytes = capacityFromField(e.target.value, unit);
                if (bytes !== null) store(bytes);
              }}
              onBlur={() => {
                setDraft(null);
                if (capacity > 0) store(clampCapacityToBounds(capacity, model.bounds));
              }}
            />
            <span className="unit-toggle" role="group" aria-label={text("min_capacity_label")}>
              {UNITS.map((u) => (
                <button
                  key={u}
                  type="button"
                  className={u === unit ? "unit-btn active" : "unit-btn"}
                  aria-pressed={u === unit}
                  onClick={() => {
                    view.onCapacityUnit(u);
                    view.onConfig({ capacity });
                  }}
                >
                  {u}
                </button>
              ))}
            </span>
          </span>
        </div>
      </div>
      {model.capacityErrors.map((key) => (
        <p key={key} className="field-hint error">
          {miningTextf(locale, key, { size: formatSize(errorSize[key]) })}
        </p>
      ))}
      {(model.minCapacityBytes > 0 || (upper !== null && upper > 0)) && (
        <div className="chip-row">
          {model.minCapacityBytes > 0 && (
            <button type="button" className="chip" disabled={model.boundsInverted} title={chipTitle} onClick={() => store(clampCapacityToBounds(lowerChip, model.bounds))}>
              {miningTextf(locale, "min_capacity_chip_min", { size: formatSize(lowerChip) })}
            </button>
          )}
          {upper !== null && upper > 0 && (
            <button type="button" className="chip" disabled={model.boundsInverted} title={chipTitle} onClick={() => store(clampCapacityToBounds(upper, model.bounds))}>
              {miningTextf(locale, "min_capacity_chip_max", { size: formatSize(upper) })}
            </button>
          )}
        </div>
      )}
      {model.capacityPending && (
        <div className="capacity-adjust-row">
          <p className="field-hint error">{text("min_capacity_pending_hint")}</p>
          <button type="button" className="secondary-button" disabled={model.capacityErrors.length > 0 || adjusting || redeemLocked} onClick={() => view.onAdjustCapacity(capacity)}>
            {adjusting && <Loader2 size={16} className="spin" aria-hidden />}
            <span>{text("min_apply_capacity")}</span>
          </button>
        </div>
      )}
      {disk && (
        <p className="disk-info-bar">
          <span>{miningTextf(locale, "min_disk_total", { size: formatSize(disk.totalBytes) })}</span>
          <span>{miningTextf(locale, "min_disk_free", { size: formatSize(disk.freeBytes) })}</span>
          {disk.freeBytes >= view.minDiskBytes ? (
            <span className="asset-status ok">{miningTextf(locale, "min_disk_gate_ok", { min: formatSize(view.minDiskBytes) })}</span>
          ) : (
            <span className="asset-status bad">{miningTextf(locale, "min_disk_gate_short", { min: formatSize(view.minDiskBytes) })}</span>
          )}
          <span className={capacity > disk.freeBytes ? "error" : undefined}>{miningTextf(locale, "min_disk_mining", { size: formatSize(capacity) })}</span>
        </p>
      )}
    </ConfigGroup>
  );
}
