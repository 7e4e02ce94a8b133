// The root's background work as a part of the frame that draws nothing: loaded after the first
// frame, and running for as long as the frame is shown, locked or not.
import { useRootFlows } from "./useRootFlows";

export function RootFlows() {
  useRootFlows();
  return null;
}
