import { miningText, type Locale } from "../../../mining/texts";

export type MiningConfigTab = "config" | "records";

export function MiningConfigTabs({ locale, tab, onChange }: { locale: Locale; tab: MiningConfigTab; onChange: (tab: MiningConfigTab) => void }) {
  const tabs: readonly { id: MiningConfigTab; key: string }[] = [
    { id: "config", key: "min_config_tab_stake" },
    { id: "records", key: "min_config_tab_records" },
  ];
  return (
    <div className="segmented" role="group" aria-label={miningText(locale, "min_config_title")}>
      {tabs.map((entry) => (
        <button key={entry.id} type="button" aria-pressed={tab === entry.id} className={tab === entry.id ? "active" : ""} onClick={() => onChange(entry.id)}>
          {miningText(locale, entry.key)}
        </button>
      ))}
    </div>
  );
}
