// The notifications page as the frame shows it: the stored list, newest first; opening one goes
// where it points.
import { useActions, useAppSelector } from "../../app/store/context";
import { selectLocale } from "../../app/store/selectors";
import { NotificationsView } from "./components/NotificationsView";

export function NotificationsPage() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const items = useAppSelector((s) => s.notifications);
  return <NotificationsView locale={locale} items={items} onOpen={actions.openNotification} />;
}
