import { startMinFreeDiskBytes } from "../../../bridge/startOptions";
import { testModeMinFreeDiskBytes } from "../../../bridge/testMode";
import { miningMinFreeDiskBytes } from "../../../mining/startRequirements";

// The free disk a mining start needs on `network`: the network's floor, or the one a shell in
// test mode gave the page, else the one the shell was started with (a network of one's own).
export function miningDiskFloorBytes(network: string): number {
  return testModeMinFreeDiskBytes() ?? startMinFreeDiskBytes() ?? miningMinFreeDiskBytes(network);
}
