// The download flows at the root, loaded only when downloads were left unfinished: mounted, they
// resume the public shard downloads once (useDownloads) and draw nothing.
import { useDownloads } from "./useDownloads";

export function KeptDownloadsResume() {
  useDownloads();
  return null;
}
