// The root's background work as a part of the frame that draws nothing: loaded after the first
// frame, and running for as long as the frame is shown, locked or not. The download flows come
// with it only when downloads were left unfinished, to resume them.
import { lazyPart } from "./lazyPart";
import { useRootFlows } from "./useRootFlows";

const keptDownloads = lazyPart(() => import("./flows/downloads/KeptDownloadsResume").then((m) => m.KeptDownloadsResume));

export function RootFlows() {
  const { keptDownloads: resume } = useRootFlows();
  return resume ? <keptDownloads.Part /> : null;
}
