// The update steps a person starts: a check on request (the about tab's button) and the
// installation of an offered release (the sidebar's card and the about tab). A check needs the
// program's facts with a version; an installation is busy while it runs, keeps its failure as a
// text until the next try, and clears the offer once the installer was handed to the system.
import { useCallback, useState } from "react";
import { t, tf, type Locale } from "../../../texts/translate";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale } from "../../store/selectors";
import type { UpdateOffer } from "../../store/types";
import { useAppFacts } from "../settings/useAppFacts";

export interface UpdateActions {
  // The program's facts are known and name a version.
  canCheck: boolean;
  // A newer signed release, or null; fails only when no check can be made.
  check(): Promise<UpdateOffer | null>;
  installing: boolean;
  installError: string;
  // True once the installer was handed to the system (the offer is cleared then); false when
  // the download page was opened instead, or the installation failed (`installError` says why).
  install(offer: UpdateOffer): Promise<boolean>;
}

// The error texts are a chunk of their own, loaded by the first failure (the sidebar's card is
// part of the first frame, its failures are not).
async function failureText(error: unknown, locale: Locale): Promise<string> {
  const { describeError } = await import("../../../format/errors");
  return tf(locale, "update_install_failed", { reason: describeError(error, locale, t(locale, "err_unknown")) });
}

export function useUpdateActions(): UpdateActions {
  const { actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const facts = useAppFacts();
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState("");
  const canCheck = facts.known && facts.version !== "";

  const check = useCallback(async () => {
    if (!canCheck) throw new Error("the program's version is not known");
    const found = await services.checkForUpdate?.({ version: facts.version, platform: facts.platform, arch: facts.arch, locale });
    return found ?? null;
  }, [canCheck, services, facts, locale]);

  const install = useCallback(
    async (offer: UpdateOffer) => {
      const run = services.installUpdate;
      if (!run) return false;
      setInstalling(true);
      setInstallError("");
      try {
        const outcome = await run(offer);
        if (outcome.state === "installed") {
          actions.patch({ updateOffer: null });
          return true;
        }
        if (outcome.state === "failed") setInstallError(await failureText(outcome.reason, locale));
        return false;
      } catch (error) {
        setInstallError(await failureText(error, locale));
        return false;
      } finally {
        setInstalling(false);
      }
    },
    [services, actions, locale],
  );

  return { canCheck, check, installing, installError, install };
}
