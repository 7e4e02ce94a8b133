// The receive plate: the address as a QR code (shown at 184 by 184 pixels; "loading" until it is
// drawn, nothing when it cannot be), the wallet's name, its address and what may be sent to it.
import { useEffect, useState } from "react";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { receiveCodeImage } from "../receiveCode";
import { createRequestGuard } from "../../../ui/requestGuard";

export const RECEIVE_CODE_SHOWN_PX = 184;

export function ReceivePlate({ locale, address, walletName }: { locale: Locale; address: string; walletName: string }) {
  const [image, setImage] = useState<{ address: string; url: string } | "failed" | null>(null);
  useEffect(() => {
    setImage(null);
    const guard = createRequestGuard();
    void guard.run("receive_code", () => receiveCodeImage(address), {
      onSuccess: (url) => setImage({ address, url }),
      onError: () => setImage("failed"),
    });
    return guard.invalidate;
  }, [address]);
  return (
    <div className="receive-plate">
      {image === null ? (
        <span className="receive-code-wait muted">{t(locale, "wallet_loading")}</span>
      ) : image === "failed" ? null : (
        <img className="receive-code" src={image.url} alt={address} width={RECEIVE_CODE_SHOWN_PX} height={RECEIVE_CODE_SHOWN_PX} />
      )}
      <div className="receive-facts">
        <strong>{walletName}</strong>
        <code className="wallet-address-text receive-address">{address}</code>
        <p className="muted small">{t(locale, "wallet_receive_note")}</p>
      </div>
    </div>
  );
}
