// The overview: four figures (wallets, stored files, block height, miners), the six most recent
// stored files and what the client does, and the way to an upload.
import { Blocks, Database, HardDrive, Pickaxe, RefreshCcw, Share2, ShieldCheck, Upload, Wallet } from "lucide-react";
import { t, type Locale } from "../../../texts/translate";
import { AssetList, type AssetListItem } from "../../../ui/AssetList";
import { FlowItem } from "../../../ui/FlowItem";
import { Metric } from "../../../ui/Metric";

export interface DashboardProps<A extends AssetListItem> {
  chainStatus: { height?: unknown; active_miners?: unknown } | null;
  wallets: readonly unknown[];
  assets: readonly A[];
  onOpenUpload: () => void;
  onOpenAsset: (asset: A) => void;
  locale: Locale;
}

export const RECENT_ASSETS = 6;

const figure = (value: unknown, none: string) => (value === undefined || value === null || value === "" ? none : String(value));

export function storedFileCount(assets: readonly AssetListItem[]): number {
  return assets.filter((a) => a.status !== "deleted" && a.status !== "transferred").length;
}

export function Dashboard<A extends AssetListItem>({ chainStatus, wallets, assets, onOpenUpload, onOpenAsset, locale }: DashboardProps<A>) {
  return (
    <div className="page-grid" data-testid="overview">
      <section className="metric-row" aria-label={t(locale, "dash_storage_label")}>
        <Metric icon={Wallet} label={t(locale, "dash_wallets")} value={String(wallets.length)} />
        <Metric icon={Database} label={t(locale, "dash_assets")} value={String(storedFileCount(assets))} />
        <Metric icon={Blocks} label={t(locale, "dash_height")} value={chainStatus ? figure(chainStatus.height, "—") : "—"} />
        <Metric icon={Pickaxe} label={t(locale, "dash_miners")} value={figure(chainStatus?.active_miners, "0")} />
      </section>
      <div className="split">
        <section className="surface">
          <div className="card-head">
            <h2 className="section-title">{t(locale, "dash_recent")}</h2>
          </div>
          <AssetList locale={locale} assets={assets.slice(0, RECENT_ASSETS)} onSelect={onOpenAsset} compact />
        </section>
        <section className="surface">
          <div className="card-head">
            <h2 className="section-title">{t(locale, "dash_flow")}</h2>
          </div>
          <div className="flow-list">
            <FlowItem icon={ShieldCheck} title={t(locale, "dash_private")} body={t(locale, "dash_private_body")} />
            <FlowItem icon={Share2} title={t(locale, "dash_share")} body={t(locale, "dash_share_body")} />
            <FlowItem icon={RefreshCcw} title={t(locale, "dash_renew")} body={t(locale, "dash_renew_body")} />
          </div>
        </section>
      </div>
      <section className="hero-panel compact">
        <div>
          <span className="eyebrow">
            <HardDrive size={14} aria-hidden /> {t(locale, "dash_storage_label")}
          </span>
          <h2>{t(locale, "dash_title")}</h2>
          <p>{t(locale, "dash_subtitle")}</p>
        </div>
        <button type="button" className="primary-button" onClick={onOpenUpload}>
          <Upload size={16} aria-hidden />
          <span>{t(locale, "dash_upload")}</span>
        </button>
      </section>
    </div>
  );
}
