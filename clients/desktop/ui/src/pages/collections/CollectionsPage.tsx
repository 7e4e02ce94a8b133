// The collections page as the frame shows it: the collections tab and the shares tab (sharing a
// private file, opening a share someone sent, the wallet's shares and those sealed to it). The
// root's flows do the work; this page keeps only what is being typed and picked.
import { useMemo, useState } from "react";
import { useDownloads } from "../../app/flows/downloads/useDownloads";
import { isShareable } from "../../app/flows/shares/shareFlows";
import { useShareFlows } from "../../app/flows/shares/useShareFlows";
import { useShareLists } from "../../app/flows/shares/useShareLists";
import { desktopAgentKeyServices } from "../../app/services/agentKeyServices";
import { useActions, useAppSelector } from "../../app/store/context";
import { selectedAsset, selectLocale, selectedAddress, visibleAssets } from "../../app/store/selectors";
import { copyPlainText } from "../../ui/copyText";
import { CollectionsView } from "./CollectionsView";
import { SharesView } from "./SharesView";

function SharesTab() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const address = useAppSelector(selectedAddress);
  const busy = useAppSelector((s) => s.busy);
  const chosenId = useAppSelector((s) => s.selectedAssetId);
  const receiving = useAppSelector((s) => s.receiving);
  const linked = useAppSelector((s) => s.openShare);
  const all = useAppSelector(visibleAssets);
  const files = useMemo(() => all.filter((a) => isShareable(a) && (!a.owner || String(a.owner).toLowerCase() === address.toLowerCase())), [all, address]);
  const chosen = selectedAsset(files, chosenId);
  const downloads = useDownloads();
  const flows = useShareFlows(downloads);
  const lists = useShareLists();
  const [recipient, setRecipient] = useState("");
  const [fullLink, setFullLink] = useState(false);
  return (
    <SharesView
      locale={locale}
      address={address}
      assets={files}
      selectedAsset={chosen}
      busy={busy}
      shareRecipient={recipient}
      shareFullLink={fullLink}
      openShareId={linked.shareId}
      openAccessCode={linked.accessCode}
      mine={lists.mine}
      toMe={lists.toMe}
      listsLoading={lists.loading}
      listsError={lists.error}
      receiving={receiving}
      onSelect={(a) => actions.selectAsset(a.id)}
      onShareRecipient={setRecipient}
      onShareFullLink={setFullLink}
      onPasscodeShare={() => flows.passcodeShare(chosen, fullLink, lists.refresh)}
      onAddressShare={() => flows.addressShare(chosen, recipient, lists.refresh)}
      onOpenShareId={(shareId) => actions.patch({ openShare: { ...linked, shareId } })}
      onOpenAccessCode={(accessCode) => actions.patch({ openShare: { ...linked, accessCode } })}
      onOpenShare={(shareId) => flows.openShare(shareId ?? linked.shareId, shareId ? "" : linked.accessCode)}
      onRefresh={lists.refresh}
      onRevoke={(row) => flows.revoke(row, lists.refresh)}
      onRegisterReceiving={flows.registerReceiving}
      onCopyLink={(url) => void (url.includes("#key=") ? desktopAgentKeyServices.copySecret(url) : copyPlainText(url))}
      onCopyCode={(code) => void desktopAgentKeyServices.copySecret(code)}
    />
  );
}

export function CollectionsPage() {
  const locale = useAppSelector(selectLocale);
  const route = useAppSelector((s) => s.route);
  if (route.tab === "shares") return <SharesTab />;
  return <CollectionsView locale={locale} />;
}
