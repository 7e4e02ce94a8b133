// The root's background work, all of it started here and ended with the frame. Its answer: whether
// the root is to mount the download flows (kept shard downloads to resume; RootFlows loads them).
import { useMemo } from "react";
import { lastClipboardPrompt, setLastClipboardPrompt } from "../security/payPreferences";
import { useChainApi } from "./flows/chain/useChainApi";
import { useChainStatus } from "./flows/chain/useChainStatus";
import { useClipboardWatch } from "./flows/clipboard/useClipboardWatch";
import { useLocaleAndAppearance } from "./flows/locale/useLocaleAndAppearance";
import { useNativeEvents } from "./flows/native/useNativeEvents";
import { useAssetOwners } from "./flows/owners/useAssetOwners";
import { useCollections } from "./flows/collections/useCollections";
import { useDownloadWatch } from "./flows/downloadBar/useDownloadWatch";
import { useKeptShardDownloads } from "./flows/downloads/useKeptShardDownloads";
import { useMiningRoot } from "./flows/mining/useMiningRoot";
import { useNameResolver } from "./flows/names/useNameResolver";
import { useReceivingStatus } from "./flows/receiving/useReceivingStatus";
import { useSeedIds } from "./flows/seedIds/useSeedIds";
import { useStartGateway } from "./flows/settings/useStartGateway";
import { useUpdateCheck } from "./flows/update/useUpdateCheck";
import { useUploadQueue } from "./flows/uploads/useUploadQueue";
import { useUserIntents } from "./flows/userIntents/useUserIntents";
import { useWalletKeys } from "./flows/walletKeys/useWalletKeys";

export function useRootFlows(): { keptDownloads: boolean } {
  const clipboard = useMemo(() => ({ last: lastClipboardPrompt, remember: setLastClipboardPrompt }), []);
  useLocaleAndAppearance();
  useStartGateway();
  useChainApi();
  useChainStatus();
  useWalletKeys();
  useNameResolver();
  useUserIntents();
  useCollections();
  useSeedIds();
  useReceivingStatus();
  useAssetOwners();
  useNativeEvents();
  useClipboardWatch(clipboard);
  useUpdateCheck();
  useUploadQueue();
  useMiningRoot();
  useDownloadWatch();
  // The shard downloads left unfinished resume once, at start, whatever page is shown.
  return { keptDownloads: useKeptShardDownloads() };
}
