// How a transfer reaches the network: its connection type, probe order and security, then the
// miner endpoint, gateway, protocols, a measured round trip, the connection time and the bytes
// moved. The round trip is measured when the dialog opens (and again when the probe address
// changes); a result that arrives after the dialog closed is dropped.
import { X } from "lucide-react";
import { useEffect, useId, useMemo, useState } from "react";
import { probeConnectionLatencyMs } from "../../../chain/connectionInfo";
import { t, type Locale } from "../../../texts/translate";
import { DialogRows } from "../../../ui/DialogRows";
import { ModalDialog } from "../../../ui/ModalDialog";
import type { ConnectionTarget } from "../../store/types";
import { connectionModelOf, connectionRows, type LatencyState } from "./connectionModel";
import { createRequestGuard } from "../../../ui/requestGuard";

export interface ConnectionInfoDialogProps {
  locale: Locale;
  target: ConnectionTarget;
  gatewayUrl: string;
  onClose: () => void;
  probe?: (url: string) => Promise<number | undefined>;
}

export function ConnectionInfoDialog({ locale, target, gatewayUrl, onClose, probe = probeConnectionLatencyMs }: ConnectionInfoDialogProps) {
  const titleId = useId();
  const info = useMemo(() => connectionModelOf(target, gatewayUrl), [target, gatewayUrl]);
  const [latency, setLatency] = useState<LatencyState>({ phase: "measuring" });
  useEffect(() => {
    if (info.probeUrl === "") {
      setLatency({ phase: "done", ms: undefined });
      return undefined;
    }
    setLatency({ phase: "measuring" });
    const guard = createRequestGuard();
    void guard.run("latency", () => probe(info.probeUrl), {
      onSuccess: (ms) => setLatency({ phase: "done", ms }),
      onError: () => setLatency({ phase: "done", ms: undefined }),
    });
    return guard.invalidate;
  }, [info.probeUrl, probe]);
  const rows = connectionRows(info, latency, locale);
  return (
    <ModalDialog titleId={titleId} onClose={onClose}>
      <div className="modal-card connection-card">
        <div className="modal-head">
          <h1 id={titleId}>{t(locale, "conn_info_title")}</h1>
          <button type="button" className="icon-button" aria-label={t(locale, "conn_info_close")} title={t(locale, "conn_info_close")} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <DialogRows rows={rows.head} />
        <h2 className="modal-section-title">{t(locale, "conn_info_network")}</h2>
        <DialogRows rows={rows.network} />
        <div className="modal-actions">
          <button type="button" className="primary-button" data-autofocus="" onClick={onClose}>
            {t(locale, "common_ok")}
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
