import { FileCode2 } from "lucide-react";
import { useId } from "react";
import { defaultMinerChainRpc } from "../../../mining/startRequirements";
import { miningText, type Locale } from "../../../mining/texts";
import type { MiningConfig } from "../../../app/store/types";
import { advancedFieldError, type AdvancedField } from "../stakeConfigModel";

export interface AdvancedSettingsProps {
  locale: Locale;
  config: MiningConfig;
  chainUrl: string;
  packaged: boolean;
  onConfig(patch: Partial<MiningConfig>): void;
  onPickBin(): void;
}

// The miner program's field takes the whole row: its path and long example need the width.
const FIELDS: readonly { field: AdvancedField; label: string; placeholder?: string; wide?: boolean }[] = [
  { field: "addr", label: "min_listen_addr" },
  { field: "endpoint", label: "min_public_addr" },
  { field: "minerBin", label: "min_bin_path", placeholder: "min_bin_placeholder", wide: true },
  { field: "p2pListen", label: "min_p2p_listen", placeholder: "/ip4/0.0.0.0/tcp/0" },
  { field: "p2pPeers", label: "min_p2p_peers", placeholder: "min_p2p_peers_hint" },
  { field: "chainRpc", label: "min_chain_rpc" },
];

// What a field left empty means for the miner.
const BLANK_HINTS: Partial<Record<AdvancedField, string>> = { endpoint: "min_endpoint_hint", chainRpc: "min_repair_off_note" };

// The miner's network settings, each checked as it is typed; an entry that fails stays as
// typed with its hint.
export function AdvancedSettings({ locale, config, chainUrl, packaged, onConfig, onPickBin }: AdvancedSettingsProps) {
  const id = useId();
  const text = (key: string) => miningText(locale, key);
  const placeholderOf = (field: AdvancedField, key?: string) => {
    if (field === "chainRpc") return defaultMinerChainRpc(chainUrl) || "http://127.0.0.1:26657";
    if (key === undefined) return undefined;
    return key.startsWith("/") ? key : text(key);
  };
  return (
    <details className="mining-advanced">
      <summary>{text("min_advanced")}</summary>
      <div className="form-grid">
        {FIELDS.filter((f) => f.field !== "minerBin" || !packaged).map(({ field, label, placeholder, wide }) => {
          const value = typeof config[field] === "string" ? (config[field] as string) : "";
          const error = advancedFieldError(field, value);
          return (
            <div key={field} className={wide ? "field wide" : "field"}>
              <label className="field-label" htmlFor={`${id}-${field}`}>
                {text(label)}
              </label>
              <span className="input-with-action">
                <input
                  id={`${id}-${field}`}
                  className={error ? "input-error" : undefined}
                  aria-invalid={error !== null}
                  placeholder={placeholderOf(field, placeholder)}
                  value={value}
                  onChange={(e) => onConfig({ [field]: e.target.value })}
                />
                {field === "minerBin" && (
                  <button type="button" className="secondary-button" onClick={onPickBin}>
                    <FileCode2 size={16} aria-hidden />
                    <span>{text("min_pick_bin")}</span>
                  </button>
                )}
              </span>
              {error && <p className="field-hint error">{text(error)}</p>}
              {!error && value.trim() === "" && BLANK_HINTS[field] !== undefined && <p className="field-hint">{text(BLANK_HINTS[field] as string)}</p>}
            </div>
          );
        })}
      </div>
    </details>
  );
}
