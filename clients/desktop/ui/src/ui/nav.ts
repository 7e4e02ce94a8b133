// The navigation tables from which the root component builds its sidebar and page
// headers. Order matters: the sidebar lists pages and groups as written here.

import type { LucideIcon } from "lucide-react";
import { BookUser, CircleDollarSign, Database, Earth, FolderArchive, Gauge, KeyRound, Server, Settings, SlidersHorizontal, Wallet } from "lucide-react";

export interface NavLabel {
  zh: string;
  en: string;
}

export interface NavTab {
  id: string;
  label: NavLabel;
  // The accessible name where the label alone names another control too.
  name?: NavLabel;
}

export interface NavEntry {
  id: string;
  icon: LucideIcon;
  label: NavLabel;
  tabs?: readonly NavTab[];
}

export const NAV: readonly NavEntry[] = [
  { id: "dashboard", icon: Gauge, label: { zh: "概览", en: "Overview" } },
  { id: "wallets", icon: Wallet, label: { zh: "钱包", en: "Wallet" } },
  { id: "contacts", icon: BookUser, label: { zh: "地址簿", en: "Address book" } },
  { id: "data", icon: Database, label: { zh: "数据", en: "Data" } },
  { id: "collections", icon: FolderArchive, label: { zh: "集合", en: "Collections" } },
  { id: "agentkeys", icon: KeyRound, label: { zh: "Agent Key", en: "Agent Key" } },
  { id: "network", icon: Earth, label: { zh: "网络", en: "Network" } },
  { id: "staking", icon: CircleDollarSign, label: { zh: "委托", en: "Delegation" } },
  { id: "mining", icon: Server, label: { zh: "挖矿", en: "Mining" } },
  { id: "miningconfig", icon: SlidersHorizontal, label: { zh: "挖矿配置", en: "Mining config" } },
  {
    id: "settings",
    icon: Settings,
    label: { zh: "设置", en: "Settings" },
    tabs: [
      { id: "general", label: { zh: "通用", en: "General" } },
      // Named apart from the Network page of the node group.
      { id: "network", label: { zh: "网络", en: "Network" }, name: { zh: "网络设置", en: "Network settings" } },
      { id: "security", label: { zh: "安全设置", en: "Security" } },
      { id: "logs", label: { zh: "日志", en: "Logs" } },
      { id: "about", label: { zh: "关于", en: "About" } },
    ],
  },
];

export interface NavGroup {
  key: "nav_group_assets" | "nav_group_collab" | "nav_group_node";
  ids: readonly string[];
}

export const NAV_GROUPS: readonly NavGroup[] = [
  { key: "nav_group_assets", ids: ["dashboard", "wallets", "contacts", "data", "collections"] },
  { key: "nav_group_collab", ids: ["agentkeys"] },
  { key: "nav_group_node", ids: ["network", "staking", "mining", "miningconfig", "settings"] },
];

// The sub-views of the wallets page shown in its page header.
export const WALLET_DRILL: readonly NavTab[] = [
  { id: "send", label: { zh: "转账", en: "Send" } },
  { id: "tokens", label: { zh: "代币", en: "Tokens" } },
];
