// The update steps a person starts: a check on request (the about tab's button) and the
// installation of an offered release (the sidebar's card and the about tab). A check needs the
// program's facts with a version; an installation is busy while it runs, keeps its failure as a
// text until the next try, and clears the offer once the installer was handed to the system.
import { useCallback, useState } from "react";
import type { Locale } from "../../../texts/translate";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale } from "../../store/selectors";
import type { UpdateOffer } from "../../store/types";
import { useAppFacts } from "../settings/useAppFacts";
import type { UpdateFailure } from "./updateFailure";

export interface UpdateActions {
  // The program's facts are known and name a version.
  canCheck: boolean;
  // A newer signed release, or null; fails only when no check can be made.
  check(): Promise<UpdateOffer | null>;
  installing: boolean;
  // The last installation's failure, or null.
  installError: UpdateFailure | null;
  // True once the installer was handed to the system (the offer is cleared then); false when
  // the download page was opened instead, or the installation failed (`installError` says why).
  install(offer: UpdateOffer): Promise<boolean>;
}

// What a failure says and its native detail: a chunk of its own, loaded by the first failure.
async function failureOf(error: unknown, locale: Locale): Promise<UpdateFailure> {
  const { updateFailure } = await import("./updateFailure");
  return updateFailure(error, locale);
}

export function useUpdateActions(): UpdateActions {
  const { actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const facts = useAppFacts();
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<UpdateFailure | null>(null);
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
      setInstallError(null);
      try {
        const outcome = await run(offer);
        if (outcome.state === "installed") {
          actions.patch({ updateOffer: null });
          return true;
        }
        if (outcome.state === "failed") setInstallError(await failureOf(outcome.reason, locale));
        return false;
      } catch (error) {
        setInstallError(await failureOf(error, locale));
        return false;
      } finally {
        setInstalling(false);
      }
    },
    [services, actions, locale],
  );

  return { canCheck, check, installing, installError, install };
}
