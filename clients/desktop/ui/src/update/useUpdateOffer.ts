// The update offer as the root component uses it: one check when the interface starts inside
// the desktop shell, a check on request, and the installation of what was found. The running
// version, processor and platform come from the bridge; outside the shell nothing is checked.
import { useCallback, useEffect, useRef, useState } from "react";
import type { DesktopBridge } from "../bridge/bridge";
import { checkForUpdate, type UpdateCheckOptions, type UpdateRecord } from "./checkForUpdate";
import { installOrOpenUpdateWith, type OpenWindow } from "./installOrOpenUpdate";

export interface UpdateOfferOptions {
  bridge: DesktopBridge | undefined;
  language: string;
  // Checks once on mount (the default); a settings page's button calls `check` itself.
  checkOnStart?: boolean;
  open?: OpenWindow;
  check?: UpdateCheckOptions;
}

export interface UpdateOffer {
  update: UpdateRecord | null;
  checking: boolean;
  check: () => Promise<UpdateRecord | null>;
  // True once the native installation has started; the offer is then cleared.
  install: () => Promise<boolean>;
}

async function textOf(read: (() => Promise<unknown>) | undefined): Promise<string> {
  try {
    const value = read ? await read() : undefined;
    return typeof value === "string" ? value : "";
  } catch {
    return "";
  }
}

export function useUpdateOffer(options: UpdateOfferOptions): UpdateOffer {
  const { bridge, language, checkOnStart = true } = options;
  const [update, setUpdate] = useState<UpdateRecord | null>(null);
  const [checking, setChecking] = useState(false);
  const latest = useRef(options);
  latest.current = options;

  const check = useCallback(async () => {
    const { bridge: shell, language: lang, check: settings } = latest.current;
    if (!shell) return null;
    setChecking(true);
    try {
      const [version, arch] = await Promise.all([textOf(shell.appVersion), textOf(shell.appArch)]);
      const found = await checkForUpdate(version, shell.platform, arch, lang, settings);
      setUpdate(found);
      return found;
    } finally {
      setChecking(false);
    }
  }, []);

  const install = useCallback(async () => {
    const { bridge: shell, open } = latest.current;
    if (!update) return false;
    const started = await installOrOpenUpdateWith(update, shell, open ?? ((url, target) => window.open(url, target)), latest.current.check?.downloadPage);
    if (started) setUpdate(null);
    return started;
  }, [update]);

  useEffect(() => {
    if (checkOnStart && bridge) void check();
  }, [bridge, checkOnStart, check, language]);

  return { update, checking, check, install };
}
