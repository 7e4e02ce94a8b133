// What the program says of itself for the about tab: its platform and processor architecture,
// read once through the services; "web" and no architecture until they answer, and outside
// the desktop.
import { useEffect, useState } from "react";
import { useApp } from "../../store/context";

export interface AppPlatform {
  platform: string;
  arch: string;
}

export function useAppFacts(): AppPlatform {
  const { services } = useApp();
  const [facts, setFacts] = useState<AppPlatform>({ platform: "web", arch: "" });
  useEffect(() => {
    let live = true;
    services
      .appFacts()
      .then((f) => {
        if (live) setFacts({ platform: f.platform || "web", arch: f.arch });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [services]);
  return facts;
}
