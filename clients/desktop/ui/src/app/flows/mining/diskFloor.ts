import { testModeMinFreeDiskBytes } from "../../../bridge/testMode";
import { miningMinFreeDiskBytes } from "../../../mining/startRequirements";

// The free disk a mining start needs on `network`: the network's floor, or the one a shell in
// test mode gave the page.
export function miningDiskFloorBytes(network: string): number {
  return testModeMinFreeDiskBytes() ?? miningMinFreeDiskBytes(network);
}
