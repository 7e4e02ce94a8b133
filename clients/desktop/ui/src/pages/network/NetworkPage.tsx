// The network page as the frame shows it: the loop of the network flow, the derived miners and
// figures, and which cluster and miner the person picked.
import { useEffect, useMemo, useState } from "react";
import { useNetworkMiners } from "../../app/flows/network/useNetworkMiners";
import { useAppSelector } from "../../app/store/context";
import { selectLocale } from "../../app/store/selectors";
import { geoServiceHosts } from "../../network/geoSettings";
import { buildNetworkMiners, clusterIdOf, clusterMinerLocations, groupByCountry, summarizeMiners, type NetworkMiner } from "../../network/networkMiners";
import { useReducedMotion } from "../../ui/useReducedMotion";
import { NetworkView } from "./components/NetworkView";

export function NetworkPage() {
  const locale = useAppSelector(selectLocale);
  const net = useNetworkMiners();
  const reduced = useReducedMotion();
  const [selectedCluster, setSelectedCluster] = useState<string | null>(null);
  const [selectedMiner, setSelectedMiner] = useState<string | null>(null);
  const miners = useMemo(() => buildNetworkMiners(net.rows, net.geo.enabled ? net.byHost : new Map(), net.geo.enabled ? net.self : null), [net.rows, net.byHost, net.self, net.geo.enabled]);
  const summary = useMemo(() => summarizeMiners(miners), [miners]);
  const clusters = useMemo(() => clusterMinerLocations(miners), [miners]);
  const groups = useMemo(() => groupByCountry(miners), [miners]);

  // A picked cluster that a reload no longer has is let go.
  useEffect(() => {
    if (selectedCluster && !clusters.some((c) => c.id === selectedCluster)) setSelectedCluster(null);
  }, [clusters, selectedCluster]);

  const pickMiner = (m: NetworkMiner) => {
    setSelectedCluster(clusterIdOf(m));
    setSelectedMiner((open) => (open === m.address ? null : m.address));
  };

  return (
    <NetworkView
      locale={locale}
      miners={miners}
      summary={summary}
      clusters={clusters}
      groups={groups}
      loading={net.loading}
      locating={net.locating}
      error={net.error}
      refreshedAt={net.refreshedAt}
      gatewayUrl={net.gatewayUrl}
      geoEnabled={net.geo.enabled}
      geoServices={geoServiceHosts(net.geo)}
      selectedCluster={selectedCluster}
      selectedMiner={selectedMiner}
      reducedMotion={reduced}
      onReload={net.reload}
      onGeoEnabled={net.setGeoEnabled}
      onSelectCluster={setSelectedCluster}
      onSelectMiner={pickMiner}
    />
  );
}
