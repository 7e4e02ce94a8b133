// Whether the root runs the download flows: once the native list (read at start by the download
// watch) holds a public shard download a previous run left unfinished, so that the flows resume
// it whatever page is shown, locked or not; from then on for the life of the root. Without such
// a download the root never loads the flows (a page of downloads loads them when shown).
import { useEffect, useState } from "react";
import { autoResumableShardTasks } from "../../../downloads/downloadList";
import { useAppSelector } from "../../store/context";

export function useKeptShardDownloads(): boolean {
  const kept = useAppSelector((s) => autoResumableShardTasks(s.resumableDownloads).length > 0);
  const [seen, setSeen] = useState(false);
  useEffect(() => {
    if (kept) setSeen(true);
  }, [kept]);
  return kept || seen;
}
