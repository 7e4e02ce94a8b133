// Texts of the network page's look-up switch, which the shared tables do not hold: the shared
// tables first, then these, so a key the shared tables gain later simply takes over.
import { t, type Locale } from "../../texts/translate";
import { ownEntry } from "../../lib/ownEntry";

const EN: Record<string, string> = {
  nw_geo_switch: "Look up miner locations",
  nw_geo_switch_note: "When on, this computer sends the miners' public endpoint addresses, and asks for its own location, to {services}. Private and local addresses are never sent.",
  nw_geo_off_title: "Locations are off",
  nw_geo_off_body: "Turn on “Look up miner locations” above to place miners on the map.",
  nw_countries_off: "Locations are off, so miners are not grouped by country.",
  nw_detail_address: "Address",
  nw_detail_endpoint: "Endpoint",
  nw_detail_proofs: "Proofs",
};

const ZH: Record<string, string> = {
  nw_geo_switch: "查询矿工位置",
  nw_geo_switch_note: "打开后，本机会把矿工的公网端点地址发送给 {services}，并查询本机自己的位置。私有和本地地址从不发送。",
  nw_geo_off_title: "位置查询已关闭",
  nw_geo_off_body: "打开上方的「查询矿工位置」后，矿工会显示在地图上。",
  nw_countries_off: "位置查询已关闭，矿工不按国家分组。",
  nw_detail_address: "地址",
  nw_detail_endpoint: "端点",
  nw_detail_proofs: "证明",
};

const TABLES: Record<Locale, Record<string, string>> = { en: EN, zh: ZH };

export function nwText(locale: Locale, key: string): string {
  const shared = t(locale, key);
  if (shared !== key) return shared;
  return ownEntry(TABLES[locale] ?? EN, key) ?? key;
}

export function nwTextf(locale: Locale, key: string, values: Record<string, unknown>): string {
  return nwText(locale, key).replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => (Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole));
}

export const OWN_TEXTS = TABLES;
