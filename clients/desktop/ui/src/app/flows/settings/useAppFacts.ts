// What the program says of itself for the about tab and the update check: its version,
// platform and processor architecture, read once through the services. Until they answer
// (`known` false) the platform is "web" with no version or architecture, as outside the desktop.
import { useEffect, useState } from "react";
import { useApp } from "../../store/context";
import { createRequestGuard } from "../../../ui/requestGuard";

export interface AppPlatform {
  version: string;
  platform: string;
  arch: string;
  known: boolean;
}

export function useAppFacts(): AppPlatform {
  const { services } = useApp();
  const [facts, setFacts] = useState<AppPlatform>({ version: "", platform: "web", arch: "", known: false });
  useEffect(() => {
    const guard = createRequestGuard();
    void guard.run("app_facts", () => services.appFacts(), {
      onSuccess: (f) => setFacts({ version: f.version, platform: f.platform || "web", arch: f.arch, known: true }),
    });
    return guard.invalidate;
  }, [services]);
  return facts;
}
