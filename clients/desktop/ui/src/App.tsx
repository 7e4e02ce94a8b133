import { useEffect, useState } from "react";
import { SplashScreen } from "./shell/SplashScreen";

// How long the start-up splash stays: the logo animation's length at double speed.
export const SPLASH_MS = 2400;

// The root component: the frame every page is rendered in.
export function App() {
  const [splash, setSplash] = useState(true);
  useEffect(() => {
    const timer = window.setTimeout(() => setSplash(false), SPLASH_MS);
    return () => window.clearTimeout(timer);
  }, []);
  return (
    <>
      <main className="app-root" data-testid="app-root" />
      <SplashScreen visible={splash} />
    </>
  );
}
