// The data page's last section as the store feeds it: the private files the wallet owns, the
// chosen one, the share lists and the share flows of the page. What is typed and switched lives in
// the store (the share id and code to open too, where deep links put them), so that leaving the
// page loses none of it.
import { useMemo } from "react";
import { isShareable } from "../../app/flows/shares/shareFlows";
import type { ShareFlowActions } from "../../app/flows/shares/useShareFlows";
import type { ShareLists } from "../../app/flows/shares/useShareLists";
import type { AssetRecord } from "../../app/store/types";
import { useActions, useApp, useAppSelector } from "../../app/store/context";
import { selectedAsset, selectLocale, selectedAddress } from "../../app/store/selectors";
import { copyPlainText } from "../../ui/copyText";
import { SharesView } from "./components/SharesView";

export interface SharesSectionProps {
  // The wallet's own files (the data page's list before its search).
  owned: readonly AssetRecord[];
  flows: ShareFlowActions;
  lists: ShareLists;
}

export function SharesSection({ owned, flows, lists }: SharesSectionProps) {
  const { services } = useApp();
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const address = useAppSelector(selectedAddress);
  const busy = useAppSelector((s) => s.busy);
  const chosenId = useAppSelector((s) => s.selectedAssetId);
  const linked = useAppSelector((s) => s.openShare);
  const files = useMemo(() => owned.filter(isShareable), [owned]);
  const chosen = selectedAsset(files, chosenId);
  const { recipient, fullLink } = useAppSelector((s) => s.shareDraft);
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
      onSelect={(a) => actions.selectAsset(a.id)}
      onShareRecipient={(text) => actions.patchShareDraft({ recipient: text })}
      onShareFullLink={(on) => actions.patchShareDraft({ fullLink: on })}
      onPasscodeShare={() => flows.passcodeShare(chosen, fullLink, lists.refresh)}
      onAddressShare={() => flows.addressShare(chosen, recipient, lists.refresh)}
      onOpenShareId={(shareId) => actions.patch({ openShare: { ...linked, shareId } })}
      onOpenAccessCode={(accessCode) => actions.patch({ openShare: { ...linked, accessCode } })}
      onOpenShare={(shareId) => flows.openShare(shareId ?? linked.shareId, shareId ? "" : linked.accessCode)}
      onRefresh={lists.refresh}
      onRevoke={(row) => flows.revoke(row, lists.refresh)}
      onCopyLink={(url) => void (url.includes("#key=") ? services.copySecret(url) : copyPlainText(url))}
      onCopyCode={(code) => void services.copySecret(code)}
    />
  );
}
