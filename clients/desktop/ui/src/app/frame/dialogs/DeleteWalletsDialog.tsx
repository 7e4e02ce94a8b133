// The wallet deletion's confirmation: one wallet with its name and address, or a seed's whole
// family with the first one's name and the number of addresses.
import { walletDisplayName } from "../../../state/wallets";
import { t } from "../../../texts/translate";
import { ConfirmDialog } from "../../../ui/ConfirmDialog";
import { deleteProposedWallets } from "../../flows/walletDeletion/deleteWallets";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale } from "../../store/selectors";

export function DeleteWalletsDialog() {
  const { actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const ids = useAppSelector((s) => s.walletsToDelete);
  const all = useAppSelector((s) => s.desktop.wallets);
  const wallets = all.filter((w) => ids.includes(w.id));
  const first = wallets[0];
  if (!first) return null;
  const family = wallets.length > 1;
  const name = walletDisplayName(first, t(locale, "wallet_imported_title"));
  return (
    <ConfirmDialog
      title={t(locale, family ? "wallet_delete_family_title" : "wallet_delete_title")}
      rows={
        family
          ? [
              { label: t(locale, "wallet_name_field"), value: name },
              { label: t(locale, "wallet_delete_family_count"), value: String(wallets.length) },
            ]
          : [
              { label: t(locale, "wallet_name_field"), value: name },
              { label: t(locale, "wallet_address_label"), value: first.address, mono: true },
            ]
      }
      note={t(locale, family ? "wallet_delete_family_note" : "wallet_delete_confirm")}
      destructive
      confirmLabel={t(locale, "wallet_delete")}
      cancelLabel={t(locale, "wallet_confirm_cancel")}
      onCancel={actions.closeWalletDeletion}
      onConfirm={() => void deleteProposedWallets(actions, services, locale)}
    />
  );
}
