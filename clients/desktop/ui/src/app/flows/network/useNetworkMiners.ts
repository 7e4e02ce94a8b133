// The network page's loop: the gateway's miner list, read on mount and every REFRESH_MS after
// the last read ends, again when asked, when the document becomes visible, and when the gateway
// client or the locale changes; then, when the user has turned look-ups on, the miners' places.
// Answers of a superseded read are dropped (its request number is stale); leaving the page
// stops the loop.
import { useCallback, useEffect, useRef, useState } from "react";
import type { GeoLocation } from "../../../network/geoLocation";
import { type GeoSettings, readGeoSettings, writeGeoSettings } from "../../../network/geoSettings";
import { resolveMinerGeos } from "../../../network/resolveMinerGeos";
import { selectLocale } from "../../store/selectors";
import { useApp, useAppSelector } from "../../store/context";

export const REFRESH_MS = 15_000;

export interface NetworkMinersState {
  rows: unknown[];
  byHost: ReadonlyMap<string, GeoLocation>;
  self: GeoLocation | null;
  loading: boolean;
  locating: boolean;
  error: string;
  refreshedAt: number | null;
  gatewayUrl: string;
  geo: GeoSettings;
  reload: () => void;
  setGeoEnabled: (enabled: boolean) => void;
}

const NO_PLACES: ReadonlyMap<string, GeoLocation> = new Map();

export function useNetworkMiners(): NetworkMinersState {
  const { services } = useApp();
  const api = useAppSelector((s) => s.chainApi);
  const locale = useAppSelector(selectLocale);
  const [geo, setGeo] = useState<GeoSettings>(() => readGeoSettings(services.storage));
  const [rows, setRows] = useState<unknown[]>([]);
  const [places, setPlaces] = useState<{ byHost: ReadonlyMap<string, GeoLocation>; self: GeoLocation | null }>({ byHost: NO_PLACES, self: null });
  const [loading, setLoading] = useState(true);
  const [locating, setLocating] = useState(true);
  const [error, setError] = useState("");
  const [refreshedAt, setRefreshedAt] = useState<number | null>(null);
  const [reloads, setReloads] = useState(0);
  const request = useRef(0);

  const reload = useCallback(() => setReloads((n) => n + 1), []);
  const setGeoEnabled = useCallback(
    (enabled: boolean) => {
      const next = { ...readGeoSettings(services.storage), enabled };
      writeGeoSettings(services.storage, next);
      setGeo(next);
      if (!enabled) setPlaces({ byHost: NO_PLACES, self: null });
      setReloads((n) => n + 1);
    },
    [services],
  );

  useEffect(() => {
    const id = ++request.current;
    const live = () => request.current === id;
    let timer = 0;
    setLoading(true);
    void (async () => {
      let read: unknown[] | null = null;
      try {
        read = await api.getMiners();
        if (!live()) return;
        setRows(read);
        setError("");
        setRefreshedAt(Date.now());
      } catch {
        if (!live()) return;
        setError("nw_load_failed");
      }
      setLoading(false);
      if (read && geo.enabled) {
        setLocating(true);
        try {
          const found = await resolveMinerGeos(read, { services: geo, storage: services.storage });
          if (live()) setPlaces(found);
        } catch {
          // No places this time; the list stands.
        }
      }
      if (!live()) return;
      setLocating(false);
      timer = window.setTimeout(() => setReloads((n) => n + 1), REFRESH_MS);
    })();
    return () => {
      window.clearTimeout(timer);
      // Leaving or reloading makes this read's answers stale.
      if (request.current === id) request.current++;
    };
  }, [api, locale, reloads, geo, services]);

  useEffect(() => {
    const onVisible = () => {
      if (document.visibilityState === "visible") setReloads((n) => n + 1);
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => document.removeEventListener("visibilitychange", onVisible);
  }, []);

  return { rows, byHost: places.byHost, self: places.self, loading, locating, error, refreshedAt, gatewayUrl: api.getBaseUrl(), geo, reload, setGeoEnabled };
}
