// The storage-deal actions of the detail panel: renewal (timed storage) or the permanent fund's
// top-up, deletion and transfer for the owner; nothing for a file of someone else (the panel
// says whose it is). It only shows and asks; the root signs.
import type { Locale } from "../../../../texts/translate";
import { DeleteAction } from "./DeleteAction";
import { RenewForm } from "./RenewForm";
import { TopUpForm } from "./TopUpForm";
import { TransferForm } from "./TransferForm";

export interface DealActionsProps {
  locale: Locale;
  busy: string;
  permanent: boolean;
  ownedByMe: boolean | null;
  hasOrder: boolean;
  decryptorCount: number | null;
  renewDuration: number;
  onRenewDuration: (seconds: number) => void;
  topUpAmount: string;
  onTopUpAmount: (text: string) => void;
  transferTarget: string;
  onTransferTarget: (text: string) => void;
  onRenew: () => void;
  onTopUp: () => void;
  onDelete: () => void;
  onTransfer: () => void;
}

export function DealActions(p: DealActionsProps) {
  if (p.ownedByMe === false) return null;
  return (
    <div className="deal-actions">
      {p.permanent ? (
        <TopUpForm locale={p.locale} busy={p.busy === "topup"} amount={p.topUpAmount} onAmount={p.onTopUpAmount} onTopUp={p.onTopUp} />
      ) : (
        <RenewForm locale={p.locale} busy={p.busy === "renew"} duration={p.renewDuration} onDuration={p.onRenewDuration} onRenew={p.onRenew} />
      )}
      <TransferForm
        locale={p.locale}
        busy={p.busy === "transfer"}
        hasOrder={p.hasOrder}
        target={p.transferTarget}
        decryptorCount={p.decryptorCount}
        onTarget={p.onTransferTarget}
        onTransfer={p.onTransfer}
      />
      <DeleteAction locale={p.locale} busy={p.busy === "delete"} hasOrder={p.hasOrder} onDelete={p.onDelete} />
    </div>
  );
}
