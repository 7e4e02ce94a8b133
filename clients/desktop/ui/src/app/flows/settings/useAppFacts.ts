// What the program says of itself for the about tab and the update check: its version,
// platform and processor architecture, read once through the services. Until they answer
// (`known` false) the platform is "web" with no version or architecture, as outside the desktop.
import { useEffect, useState } from "react";
import { useApp } from "../../store/context";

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
    let live = true;
    services
      .appFacts()
      .then((f) => {
        if (live) setFacts({ version: f.version, platform: f.platform || "web", arch: f.arch, known: true });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [services]);
  return facts;
}
