// The update check, once at start: with a known version the check of the update flow runs with
// the platform, the architecture and the locale; a newer signed release becomes the offer.
// Without a check (the update flow gives it) nothing is offered. Errors are ignored.
import { useEffect, useRef } from "react";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale } from "../../store/selectors";

export function useUpdateCheck(): void {
  const { actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const done = useRef(false);
  useEffect(() => {
    const check = services.checkForUpdate;
    if (done.current || !check) return;
    done.current = true;
    void (async () => {
      try {
        const facts = await services.appFacts();
        if (!facts.version) return;
        const offer = await check({ version: facts.version, platform: facts.platform || "web", arch: facts.arch, locale });
        if (offer) actions.patch({ updateOffer: offer });
      } catch {
        // No offer.
      }
    })();
  }, [actions, services, locale]);
}
