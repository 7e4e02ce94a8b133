// What the detail panel reads of the chosen stored file: its intent record (whose it is, read
// again after an ownership transfer), its replica health with the repair tasks, and on request an
// availability sample. Each set is cleared when the file changes and filled when its reads end;
// a read overtaken by a newer one, or for another file, writes nothing.
import { useCallback, useEffect, useMemo, useState } from "react";
import { makeReaders } from "../../../chain/readers";
import { useEntityRequestGuard } from "../../../ui/requestGuard";
import { useAppSelector } from "../../store/context";
import { selectedAddress } from "../../store/selectors";
import type { DasSummary, FileHealth, RepairTask } from "../../store/types";
import { downloadCodec } from "../downloads/codecs";
import { localNetwork } from "../downloads/localNetwork";
import { sampleAvailability } from "./availabilitySample";
import { healthOf, intentRecordOf, ownedByAddress, repairTasksOf } from "./fileFacts";

export interface FileFacts {
  // The intent record: undefined while it is read, null when the read failed.
  intent: Record<string, unknown> | null | undefined;
  ownedByMe: boolean | null;
  health: FileHealth | null;
  repairTasks: RepairTask[];
  das: DasSummary | null;
  dasBusy: boolean;
  runDas: () => void;
}

export function useFileFacts(intentId: string): FileFacts {
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const transfers = useAppSelector((s) => s.transferRefresh);
  const key = `${api.getBaseUrl()}|${intentId}`;
  const intentGuard = useEntityRequestGuard(`${key}|${address}`);
  const healthGuard = useEntityRequestGuard(key);
  const dasGuard = useEntityRequestGuard(key);
  const [intent, setIntent] = useState<Record<string, unknown> | null | undefined>(undefined);
  const [healthAnswer, setHealthAnswer] = useState<unknown>(null);
  const [repairTasks, setRepairTasks] = useState<RepairTask[]>([]);
  const [das, setDas] = useState<DasSummary | null>(null);
  const [dasBusy, setDasBusy] = useState(false);
  const readers = useMemo(() => makeReaders(api.getFetchImpl()), [api]);

  useEffect(() => {
    setIntent(intentId === "" ? null : undefined);
    if (intentId === "") return intentGuard.invalidate();
    void intentGuard.run("file-intent", () => api.getIntent(intentId), {
      onSuccess: (answer) => setIntent(intentRecordOf(answer)),
      onError: () => setIntent(null),
    });
    return () => intentGuard.invalidate();
  }, [api, intentId, address, transfers, intentGuard]);

  useEffect(() => {
    setHealthAnswer(null);
    setRepairTasks([]);
    setDas(null);
    setDasBusy(false);
    dasGuard.invalidate();
    if (intentId === "") return healthGuard.invalidate();
    const base = api.getBaseUrl();
    const read = () => Promise.all([readers.getIntentHealth(base, intentId).catch(() => null), readers.getRepairTasks(base, intentId).then(repairTasksOf, () => [] as RepairTask[])]);
    void healthGuard.run("file-health", read, {
      onSuccess: ([health, tasks]) => {
        setHealthAnswer(health);
        setRepairTasks(tasks);
      },
    });
    return () => healthGuard.invalidate();
  }, [api, readers, intentId, healthGuard, dasGuard]);

  const runDas = useCallback(() => {
    if (intentId === "") return;
    const base = api.getBaseUrl();
    setDasBusy(true);
    const deps = {
      readSample: (id: string, n: number) => readers.getDASSample(base, id, n),
      downloadShard: (endpoint: string, hash: string, id: string, signal: AbortSignal) => api.downloadShard(endpoint, hash, id, signal),
      shardHash: downloadCodec.shardHash,
      allowLocalEndpoints: localNetwork(base),
    };
    void dasGuard.run("file-das", () => sampleAvailability(deps, intentId), {
      onSuccess: setDas,
      onError: () => setDas(null),
      onSettled: () => setDasBusy(false),
    });
  }, [api, readers, intentId, dasGuard]);

  const health = useMemo(() => healthOf(healthAnswer, intent ?? null), [healthAnswer, intent]);
  const ownedByMe = intent ? ownedByAddress(intent, address) : null;
  return { intent, ownedByMe, health, repairTasks, das, dasBusy, runDas };
}
