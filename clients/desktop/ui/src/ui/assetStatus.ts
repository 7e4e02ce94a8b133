// Labels of a stored file's status.

import { t, type Locale } from "../texts/translate";
import { ownEntry } from "../lib/ownEntry";

export const ASSET_STATUS_KEYS: Readonly<Record<string, string>> = {
  local: "asset_status_local",
  uploading: "asset_status_uploading",
  active: "asset_status_active",
  shared: "asset_status_shared",
  deleted: "asset_status_deleted",
  error: "asset_status_error",
  transferred: "asset_status_transferred",
};

// The label in the locale; undefined for a status outside the table.
export function assetStatusLabel(locale: Locale, status: string): string | undefined {
  const key = ownEntry(ASSET_STATUS_KEYS, status);
  return key === undefined ? undefined : t(locale, key);
}
