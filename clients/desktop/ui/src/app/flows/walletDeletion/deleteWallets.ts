// Deleting the wallets the confirmation proposed: they leave the state document (the selection
// moves to the first remaining wallet when the selected one went), their keys are forgotten by
// the native signer, and "wallet_deleted" is shown. Funds on the chain stay where they are.
import type { Locale } from "../../../texts/translate";
import type { AppActions } from "../../store/actions";
import type { RootServices } from "../../services/rootServices";
import { phrase } from "../../../texts/phrase";

export async function deleteProposedWallets(actions: AppActions, services: Pick<RootServices, "lockWallets">, locale: Locale): Promise<void> {
  const removed = actions.removeProposedWallets();
  if (removed.length === 0) return;
  actions.setNotice(phrase("wallet_deleted"));
  const addresses = removed.map((w) => w.address).filter((a) => typeof a === "string" && a !== "");
  await services.lockWallets?.(addresses).catch(() => undefined);
}
