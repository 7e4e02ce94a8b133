// The dialogs the frame hosts, above the pages: the operation dialog and the clear-notifications
// confirmation. (The capacity, custom-miner, delete-wallet and connection dialogs join them with
// their flows.)
import { t } from "../../texts/translate";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { OpDialog } from "../../ui/OpDialog";
import { useActions, useAppSelector } from "../store/context";
import { selectLocale } from "../store/selectors";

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
    </>
  );
}
