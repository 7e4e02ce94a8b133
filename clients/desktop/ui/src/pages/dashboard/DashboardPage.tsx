// The overview as the frame shows it: the chain's status, every wallet and the selected wallet's
// stored files (the chain's too); an upload opens the data page's upload form, a file its detail.
import { useActions, useAppSelector } from "../../app/store/context";
import { selectLocale, visibleAssets } from "../../app/store/selectors";
import { Dashboard } from "./components/Dashboard";

export function DashboardPage() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const chainStatus = useAppSelector((s) => s.chainStatus);
  const wallets = useAppSelector((s) => s.desktop.wallets);
  const assets = useAppSelector(visibleAssets);
  return (
    <Dashboard
      chainStatus={chainStatus}
      wallets={wallets}
      assets={assets}
      locale={locale}
      onOpenUpload={() => actions.openUpload()}
      onOpenAsset={(asset) => {
        actions.selectAsset(asset.id);
        actions.navigate("data", "assets");
      }}
    />
  );
}
