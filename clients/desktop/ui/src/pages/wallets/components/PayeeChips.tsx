// Rows of payee chips under a small label: picking one fills the recipient; the chip whose
// address is the recipient text is marked. A row without entries is not shown. Payees named
// alike (two addresses that begin alike both get "Payee 0x1234") are told apart by their
// short addresses.
import { shortAddress } from "../../../format/address";

export interface Payee {
  address: string;
  name: string;
}

export function PayeeChips({ label, payees, recipient, onPick }: { label: string; payees: readonly Payee[]; recipient: string; onPick: (address: string) => void }) {
  if (payees.length === 0) return null;
  const current = recipient.trim().toLowerCase();
  const named = new Map<string, number>();
  for (const p of payees) named.set(p.name, (named.get(p.name) ?? 0) + 1);
  return (
    <div className="payee-chips">
      <span className="field-label">{label}</span>
      <div className="perm-row" role="group" aria-label={label}>
        {payees.map((p) => (
          <button
            type="button"
            key={p.address.toLowerCase()}
            className={`asset-status${p.address.toLowerCase() === current ? " ok" : ""}`}
            aria-pressed={p.address.toLowerCase() === current}
            title={p.address}
            onClick={() => onPick(p.address)}
          >
            {(named.get(p.name) ?? 0) > 1 ? `${p.name} · ${shortAddress(p.address)}` : p.name}
          </button>
        ))}
      </div>
    </div>
  );
}
