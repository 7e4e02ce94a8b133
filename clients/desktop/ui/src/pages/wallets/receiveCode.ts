// The receive code: the address alone as a QR code, drawn as an SVG image 240 pixels wide with
// a one-module margin at error correction level M, dark modules "#0f172a" on "#ffffff". The
// encoder is loaded when the first code is drawn.
export const RECEIVE_CODE_OPTIONS = {
  type: "svg",
  width: 240,
  margin: 1,
  errorCorrectionLevel: "M",
  color: { dark: "#0f172a", light: "#ffffff" },
} as const;

export async function receiveCodeSvg(address: string): Promise<string> {
  const { default: QRCode } = await import("qrcode");
  return QRCode.toString(address.trim(), RECEIVE_CODE_OPTIONS);
}

export async function receiveCodeImage(address: string): Promise<string> {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(await receiveCodeSvg(address))}`;
}
