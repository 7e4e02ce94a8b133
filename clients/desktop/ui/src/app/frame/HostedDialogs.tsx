// The dialogs the frame hosts, above the pages, in this order: the operation dialog, the
// clear-notifications confirmation, the capacity change, the custom miner program, the wallet
// deletion and the connection facts of a transfer.
import { t } from "../../texts/translate";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { OpDialog } from "../../ui/OpDialog";
import { useActions, useAppSelector } from "../store/context";
import { selectLocale } from "../store/selectors";
import { CapacityDialog } from "./dialogs/CapacityDialog";
import { ConnectionInfoDialog } from "./dialogs/ConnectionInfoDialog";
import { connectionGatewayUrl } from "./dialogs/connectionModel";
import { CustomMinerDialog } from "./dialogs/CustomMinerDialog";
import { DeleteWalletsDialog } from "./dialogs/DeleteWalletsDialog";

function ConnectionDialogHost() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const target = useAppSelector((s) => s.connectionTarget);
  const base = useAppSelector((s) => s.chainApi.getDownloadBaseUrl());
  if (!target) return null;
  return <ConnectionInfoDialog locale={locale} target={target} gatewayUrl={connectionGatewayUrl(target, base)} onClose={actions.closeConnectionInfo} />;
}

export function HostedDialogs() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const flow = useAppSelector((s) => s.flow);
  const clearOpen = useAppSelector((s) => s.clearNotificationsOpen);
  const count = useAppSelector((s) => s.notifications.length);
  return (
    <>
      <OpDialog flow={flow} locale={locale} />
      {clearOpen && (
        <ConfirmDialog
          title={t(locale, "notifications_clear_title")}
          rows={[{ label: t(locale, "notifications_tab_all"), value: String(count) }]}
          note={t(locale, "notifications_clear_body")}
          destructive
          confirmLabel={t(locale, "notifications_clear_confirm")}
          cancelLabel={t(locale, "wallet_confirm_cancel")}
          busyLabel={t(locale, "notifications_clear_busy")}
          onCancel={() => actions.setClearNotificationsOpen(false)}
          onConfirm={() => actions.clearNotifications()}
        />
      )}
      <CapacityDialog />
      <CustomMinerDialog />
      <DeleteWalletsDialog />
      <ConnectionDialogHost />
    </>
  );
}
