// Sharing a stored private file and opening a share someone sent, without the screen: the
// checks before a dialog, the payment fingerprints, the share's creation in the operation queue,
// opening a share by its link, its id and code or by the wallet's address, and the lists of the
// wallet's own shares and of the shares addressed to it. The hook (useShareFlows) shows the
// dialogs; its dependencies come in here so that tests can give their own.
import type { CreateShareOptions, CreatedShare, OpenedShare } from "../../../keys/shares";
import { DESKTOP_SHARE_BASE, openShare, parseShareLink } from "../../../keys/shares";
import { openAddressShare, openPasscodeShare } from "../../../keys/legacyShares";
import type { ShareFilter } from "../../../chain/chainApi";
import type { TxSigner } from "../../../chain/tx/txSigner";
import { ADDRESS_CHECKSUM_ERROR, readAddressField, readAddressText } from "../../../format/address";
import type { PaymentSummary } from "../../../lib/paymentSummary";
import type { AssetRecord } from "../../store/types";

type Json = Record<string, unknown>;
const obj = (v: unknown): Json => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {});
const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const lower = (v: unknown): string => str(v).trim().toLowerCase();

// A file a passcode or address share can carry: a private file with its intent on the chain.
export function isShareable(asset: AssetRecord | null | undefined): boolean {
  if (!asset || str(asset.intentId) === "") return false;
  return asset.access === "private" || (typeof asset.dataKeyBase64 === "string" && asset.dataKeyBase64 !== "");
}

// The text key of the refusal before a passcode share's dialog, or null when it may start.
export function passcodeShareRefusal(asset: AssetRecord | null | undefined, address: string): string | null {
  return address !== "" && isShareable(asset) ? null : "sh_err_not_private";
}

// The text key of the refusal before an address share's dialog, or null when it may start.
export function addressShareRefusal(asset: AssetRecord | null | undefined, address: string, recipient: string): string | null {
  if (!asset || address === "" || recipient.trim() === "") return "sh_err_need_recipient";
  if (readAddressText(recipient).kind === "miswritten") return ADDRESS_CHECKSUM_ERROR;
  return isShareable(asset) ? null : "sh_err_not_private";
}

export function passcodeShareFingerprint(intentId: string): string {
  return `share-passcode:${intentId}`;
}

export function addressShareFingerprint(intentId: string, recipient: string): string {
  return `share-address:${intentId}:${recipient.trim().toLowerCase()}`;
}

export function revokeShareFingerprint(owner: string, shareId: string): string {
  return `share-revoke:${owner}:${shareId.trim()}`;
}

export interface ShareDeps {
  address: string;
  // Runs `operation` in the single operation queue behind the payment authorisation of
  // `fingerprint`, whose PIN prompt shows `summary`, checked again as the operation starts (the
  // queue may have run something else between the approval and this work).
  runPaid<T>(fingerprint: string, operation: () => Promise<T>, summary: PaymentSummary): Promise<T>;
  signer(): Promise<TxSigner | null>;
  // The file's data key in base64: the stored one, else recovered from the chain.
  dataKey(asset: AssetRecord): Promise<string>;
  // An address or a name; undefined when it names nobody.
  resolveRecipient(text: string): Promise<string | undefined>;
  createShare(options: CreateShareOptions): Promise<CreatedShare>;
  // Told when the queue lets the share run and it reaches its signing step.
  onStep?(step: "sign"): void;
}

export class ShareError extends Error {
  constructor(readonly key: string) {
    super(key);
    this.name = "ShareError";
  }
}

function base64Bytes(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

async function sealedShare(deps: ShareDeps, asset: AssetRecord, extra: Pick<CreateShareOptions, "includeSecretInUrl"> & { recipient?: string }): Promise<CreatedShare> {
  const signer = await deps.signer();
  if (!signer) throw new Error("wallet is locked; unlock it before signing");
  const dataKey = base64Bytes(await deps.dataKey(asset));
  const options: CreateShareOptions = { intentId: str(asset.intentId), owner: deps.address, dataKey, shareBaseUrl: DESKTOP_SHARE_BASE, signer, ...extra };
  return deps.createShare(options);
}

// A passcode share of `asset`: the link, and the access code apart from it unless `fullLink`
// puts it in the link's "#key=" as well.
export function runPasscodeShare(deps: ShareDeps, asset: AssetRecord, fullLink: boolean, summary: PaymentSummary): Promise<CreatedShare> {
  const fingerprint = passcodeShareFingerprint(str(asset.intentId));
  return deps.runPaid(
    fingerprint,
    async () => {
      deps.onStep?.("sign");
      return sealedShare(deps, asset, { includeSecretInUrl: fullLink });
    },
    summary,
  );
}

// The account a recipient text names: the address it is (as written; never one whose checksum
// does not hold), else the address its name resolves to.
async function shareRecipient(deps: ShareDeps, text: string): Promise<string | undefined> {
  const trimmed = text.trim();
  const found = readAddressField(trimmed);
  if (found.kind === "address") return trimmed;
  if (found.kind === "miswritten") return undefined;
  const resolved = str(await deps.resolveRecipient(trimmed));
  return readAddressField(resolved).kind === "address" ? resolved : undefined;
}

// A share of `asset` for the wallet the recipient text names (its address, or a name). An
// address share has no access code, so its link carries none.
export function runAddressShare(deps: ShareDeps, asset: AssetRecord, recipientText: string, summary: PaymentSummary): Promise<CreatedShare> {
  const fingerprint = addressShareFingerprint(str(asset.intentId), recipientText);
  return deps.runPaid(
    fingerprint,
    async () => {
      deps.onStep?.("sign");
      const recipient = await shareRecipient(deps, recipientText);
      if (!recipient) throw new ShareError("sh_err_bad_recipient");
      return sealedShare(deps, asset, { includeSecretInUrl: false, recipient });
    },
    summary,
  );
}

// What the asset keeps of its newest share.
export function sharedAssetPatch(share: CreatedShare): Partial<AssetRecord> {
  return { status: "shared", shareUrl: share.url, shareId: share.shareId, accessCode: share.accessCode };
}

// Opening a share.

type Gateway = { listShares(filter: ShareFilter): Promise<unknown> };

export interface OpenShareDeps {
  api: Gateway;
  address: string;
  ecdh: ((peerPublicKey: string) => Promise<Uint8Array>) | null;
}

export interface FieldError {
  field: "id" | "code";
  key?: string;
  message?: string;
}

// The share id and code a person gave: a link's id and the code in its fragment, the typed code
// (trimmed) winning over the link's.
export function openShareRequest(text: string, typedCode: string): { shareId: string; code: string } {
  const link = parseShareLink(text);
  const typed = typedCode.trim();
  return { shareId: link.shareId.trim(), code: typed !== "" ? typed : (link.accessCode ?? "").trim() };
}

// A share of the older kinds opened with a code: as a passcode share, else as an address-bound
// share with the code as the link's key fragment and the wallet's address.
export async function openShareWithCode(api: Gateway, shareId: string, code: string, recipient: string): Promise<OpenedShare> {
  try {
    return await openPasscodeShare(api, shareId, code);
  } catch {
    return openAddressShare(api, { shareId, recipient, shareSecret: code });
  }
}

// The one failure a code mends: the share's envelope does not open with the code given (or
// with none).
const WRONG_CODE = /envelope does not open/i;

export type OpenShareOutcome = { opened: OpenedShare } | { error: FieldError };

// Opens the share a person named; failures are answers for the field concerned, never thrown.
export async function openReceivedShare(deps: OpenShareDeps, text: string, typedCode: string): Promise<OpenShareOutcome> {
  if (deps.address === "") return { error: { field: "id", key: "ak_no_wallet" } };
  if (text.trim() === "") return { error: { field: "id", key: "sh_err_need_share_id" } };
  const { shareId, code } = openShareRequest(text, typedCode);
  if (shareId === "") return { error: { field: "id", key: "sh_err_need_share_id" } };
  try {
    const opened = await openShare(deps.api, shareId, code, deps.address, null, deps.ecdh);
    if (opened) return { opened };
    if (code === "") return { error: { field: "code", key: "sh_err_need_code" } };
    return { opened: await openShareWithCode(deps.api, shareId, code, deps.address) };
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    // A passcode share tried without its code: the code is what is missing; with a code that
    // does not open it, the code is wrong. Anything else (the gateway out of reach or timing
    // out, a share that is gone) says what it is.
    if (WRONG_CODE.test(message)) return { error: { field: "code", key: code === "" ? "sh_err_need_code" : "sh_err_wrong_code" } };
    return { error: message.trim() !== "" ? { field: "id", message } : { field: "id", key: "sh_err_open" } };
  }
}

// The lists of the shares view.

export interface ShareRow {
  shareId: string;
  intentId: string;
  mode: string;
  recipient: string;
  createdAtUnix: number;
  expiresAtUnix: number;
  owner: string;
  intentOwner: string;
  revoked: boolean;
}

const unix = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(str(v));
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
};

// The share's mode as the chain names it, from its envelope's recipient type when not given.
function modeOfRecipientType(type: string): string {
  if (type === "address") return "address";
  return type === "share" || type === "passcode" ? "link_fragment" : "";
}

export function shareRowsOf(answer: unknown): ShareRow[] {
  const list = obj(answer).shares;
  if (!Array.isArray(list)) return [];
  const rows: ShareRow[] = [];
  for (const entry of list) {
    const s = obj(entry);
    const shareId = str(s.share_id) || str(s.shareId);
    if (shareId === "") continue;
    rows.push({
      shareId,
      intentId: str(s.intent_id) || str(s.intentId),
      mode: str(s.mode) || modeOfRecipientType(str(s.recipient_type)),
      recipient: str(s.recipient_evm) || str(s.recipient),
      createdAtUnix: unix(s.created_at_unix),
      expiresAtUnix: unix(s.expires_at_unix),
      owner: str(s.owner_evm) || str(s.owner),
      intentOwner: str(s.intent_owner) || str(s.intentOwner),
      revoked: s.revoked === true || s.revoked === "true",
    });
  }
  return rows;
}

// Whether a listing asked by intent owner honoured that filter: an empty list, or one share that
// says whose file it is.
export function shareScopeHonored(rows: readonly ShareRow[]): boolean {
  return rows.length === 0 || rows.some((r) => r.intentOwner !== "");
}

// The wallet's shares that are not revoked: asked by intent owner, and by share owner when the
// gateway ignores that filter.
export async function listMyShares(api: Gateway, address: string): Promise<ShareRow[]> {
  let rows = shareRowsOf(await api.listShares({ intentOwner: address }));
  if (!shareScopeHonored(rows)) rows = shareRowsOf(await api.listShares({ owner: address }));
  return rows.filter((r) => !r.revoked);
}

// The shares sealed to the wallet's address by others, not revoked.
export async function listSharesToMe(api: Gateway, address: string): Promise<ShareRow[]> {
  const me = lower(address);
  const rows = shareRowsOf(await api.listShares({ recipient: address }));
  return rows.filter((r) => !r.revoked && lower(r.recipient) === me && lower(r.owner) !== me);
}

// Whether the wallet may revoke a share: it owns the file (no intent owner given, or the same
// address without regard to case).
export function canRevoke(row: ShareRow, address: string): boolean {
  return row.intentOwner === "" || lower(row.intentOwner) === lower(address);
}

// A registration is a transaction that lands a block later: the status is read again until it
// shows the key, at most `attempts` times; false when it never did.
export const RECEIVING_READ_ATTEMPTS = 30;
export const RECEIVING_READ_INTERVAL_MS = 1_000;

export async function readUntilEnabled(
  read: () => Promise<boolean>,
  pause: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  attempts = RECEIVING_READ_ATTEMPTS,
): Promise<boolean> {
  for (let i = 0; i < attempts; i += 1) {
    if (i > 0) await pause(RECEIVING_READ_INTERVAL_MS);
    if (await read().catch(() => false)) return true;
  }
  return false;
}
