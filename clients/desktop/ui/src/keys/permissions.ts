import { KeyError } from "./keyError";

// The agent key permission vocabulary as the interface applies it: three base permissions
// (tiers) and one capability on top of a tier; older names map to tiers for labels only.

export const PERM_WRITE_DATA = "write_data";
export const PERM_MANAGE_DATA = "manage_data";
export const PERM_SHARE_DATA = "share_data";
export const ALLOWED_PERMISSIONS = [PERM_WRITE_DATA, PERM_MANAGE_DATA, "transfer_funds"] as const;
export const ALL_CAPABILITIES = [PERM_SHARE_DATA] as const;
export const MAX_AGENT_KEY_PERMISSIONS = 4;
export const DEFAULT_AGENT_PERMISSIONS = [PERM_WRITE_DATA, PERM_MANAGE_DATA] as const;

export const PERMISSION_LABELS: Readonly<Record<string, string>> = {
  write_data: "Write data",
  manage_data: "Manage data",
  transfer_funds: "Transfer funds",
  share_data: "Share data",
};

export const LEGACY_PERMISSION_TIERS: Readonly<Record<string, string>> = {
  create_intent: "write_data",
  batch_commit: "write_data",
  finalize: "write_data",
  put_key_envelope: "write_data",
  create_key_envelope: "write_data",
  share_create: "write_data",
  share_revoke: "write_data",
  renew: "manage_data",
  terminate: "manage_data",
  transfer_intent: "manage_data",
  collection_create: "manage_data",
  append_record: "manage_data",
  transfer: "transfer_funds",
  send: "transfer_funds",
};

export const SHARE_NEEDS_MANAGE = "share_data requires manage_data: sharing is a capability inside data management, not a standalone permission";

export function permissionBaseName(permission: string): string {
  const colon = permission.indexOf(":");
  return (colon < 0 ? permission : permission.slice(0, colon)).trim();
}

export function permissionTierOf(name: string): string {
  return Object.hasOwn(LEGACY_PERMISSION_TIERS, name) ? (LEGACY_PERMISSION_TIERS[name] as string) : name;
}

export function hasTier(permissions: readonly string[], tier: string): boolean {
  return (ALLOWED_PERMISSIONS as readonly string[]).includes(tier) && permissions.some((p) => permissionBaseName(p) === tier);
}

export function hasShareData(permissions: readonly string[]): boolean {
  return permissions.some((p) => permissionBaseName(p) === PERM_SHARE_DATA);
}

export function validatePermissionSet(permissions: readonly string[]): void {
  if (hasShareData(permissions) && !hasTier(permissions, PERM_MANAGE_DATA)) throw new KeyError(SHARE_NEEDS_MANAGE);
}

type TextTable = Readonly<Record<string, string | undefined>>;

export function permissionLabel(texts: TextTable, permission: string): string {
  const tier = permissionTierOf(permissionBaseName(permission));
  return texts[`ak_perm_label_${tier}`] ?? (Object.hasOwn(PERMISSION_LABELS, tier) ? (PERMISSION_LABELS[tier] as string) : tier);
}

export function permissionHint(texts: TextTable, permission: string): string {
  return texts[`ak_perm_hint_${permissionTierOf(permissionBaseName(permission))}`] ?? "";
}
