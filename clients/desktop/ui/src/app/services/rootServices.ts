// What the root's flows need of the desktop, as one contract: the native signer and secret
// store, the sealing of the page's secrets, the secret copy, the native events, the clipboard,
// the file picker, the native uploads and downloads, the operation queue with its payment
// authorisation, the PIN and security settings, the agent keys page's services, and local
// storage. `desktopRootServices` is the desktop's implementation over the bridge, the state
// layer and the security layer; tests give their own or run it over the fake shell.
import type { TxSigner } from "../../chain/tx/txSigner";
import { desktopBridge, getDesktopDownloads } from "../../bridge/install";
import { type OperationQueue, opQueue } from "../../security/opQueue";
import { paymentAuth } from "../../security/paymentAuth";
import type { PaymentSummary } from "../../lib/paymentSummary";
import {
  desktopTxSigner,
  ensureLegacyVaultKey,
  ensureTxSigner,
  ensureWalletEncryptionPublicKey,
  ensureWalletVaultKey,
  forgetTxSigners,
  openSealedWallet,
  storedWalletCipher,
  walletEcdhProvider,
} from "../../state/signers";
import type { DesktopBridge, DownloadsBridge, UploadsBridge } from "../../bridge/bridge";
import { decryptSecretField, encryptWalletRecord, loadAssets, revealMnemonic, sealValue } from "../../state/sealing";
import { installOrOpenUpdateWith, type UpdateInstallOutcome } from "../../update/installOrOpenUpdate";
import { releaseSettings } from "../../update/updateSettings";
import type { AssetRecord, UpdateOffer, WalletRecord } from "../store/types";
import { type AgentKeyServices, desktopAgentKeyServices } from "./agentKeyServices";
import { desktopNetworkDiagnostics, type RunNetworkDiagnostics } from "./miningServices";
import { runPaid } from "./paidRun";
import { type SecurityServices, desktopSecurityServices } from "./securityServices";

type Unsubscribe = () => void;

// The native secret store's sealing of the page's secrets ("safe:" texts). Outside the desktop
// a value stays as it is; a locked or missing store fails the seal and opens nothing (null).
export interface SealingServices {
  sealValue(value: string | undefined): Promise<string | undefined>;
  // A wallet record with its key and phrase sealed.
  sealWallet(wallet: WalletRecord): Promise<WalletRecord>;
  // The plain text of one sealed field, or null.
  openField(value: string): Promise<string | null>;
  revealMnemonic(wallet: Pick<WalletRecord, "mnemonic">): Promise<string | null>;
  // The assets with their sealed data keys and access codes opened where the store can.
  openAssets(assets: readonly AssetRecord[]): Promise<AssetRecord[]>;
}

export interface RootServices extends Pick<AgentKeyServices, "txSigner" | "encryptionPublicKey" | "runPaid" | "openSecret" | "copySecret"> {
  storage: Storage | null;
  // Unlocks one stored wallet's key in the native signer with its sealed text; the signer, or
  // null when the wallet has no sealed key or the signer refuses.
  unlockStoredWallet(address: string): Promise<TxSigner | null>;
  // Opens a wallet just sealed in the page (its "safe:" key) in the native signer.
  openSealedWallet(wallet: Pick<WalletRecord, "address" | "privateKey">): Promise<void>;
  sealing: SealingServices;
  // The PIN, the lock at start, the key file and the payment preferences.
  security: SecurityServices;
  // What the agent keys page works with: the same signer, paid run and secret store.
  agentKeys: AgentKeyServices;
  // The single operation queue itself, for the upload queue that runs its own transactions in
  // it (authorised when their batch was enqueued).
  operationQueue: OperationQueue;
  // The native side's upload sources (files it reads, bundles it keeps); none outside the desktop.
  uploadSources(): UploadsBridge | null;
  // The native file picker for uploads; no files outside the desktop or when it fails.
  pickUploadFiles(): Promise<File[]>;
  // Runs a request in the same queue without the payment authorisation: nothing is signed for
  // the person (the faucet's claim, the mining start).
  runUnpaid<T>(operation: () => Promise<T>): Promise<T>;
  // The payment authorisation of a fingerprint on its own (the PIN prompt when it is asked for),
  // for work that runs outside the queue afterwards, its prompt showing `summary`; a refusal
  // rejects.
  authorisePayment(fingerprint: string, summary: PaymentSummary): Promise<void>;
  appFacts(): Promise<{ version: string; packaged: boolean; platform: string; arch: string }>;
  setBackdrop(color: string): void;
  onDeepLink(handler: (url: string) => void): Unsubscribe;
  onNotificationNavigate(handler: (payload: unknown) => void): Unsubscribe;
  onMiningLog(handler: (payload: unknown) => void): Unsubscribe;
  readClipboardText(): Promise<string>;
  // Whether the page runs in the desktop's window (its native clipboard and other commands).
  onDesktop?: () => boolean;
  // The update check against the release host: a newer signed release, or null (also for
  // every failure); without it no offer is made.
  checkForUpdate?: (facts: { version: string; platform: string; arch: string; locale: string }) => Promise<UpdateOffer | null>;
  // Hands the offered release's installer to the system through the native side, or opens the
  // download page where there is no installer for this platform.
  installUpdate?: (offer: UpdateOffer) => Promise<UpdateInstallOutcome>;
  // Names the gateways the pool holds now to the native EVM fall-back; without it the
  // fall-back reaches only the built-in gateways.
  setEvmGateways?: (urls: readonly string[]) => void;
  // The native mining status and its events, and the native downloads; none outside the desktop.
  miningRuntime?: () => MiningRuntimeBridge | null;
  // The native network check the mining page runs; none outside the desktop.
  networkDiagnostics?: () => RunNetworkDiagnostics | null;
  // The native mining commands the mining actions use; none outside the desktop.
  miningControl?: () => MiningControlBridge | null;
  downloads?: () => DownloadsBridge | null;
  // The native signer's keys of a wallet for data-key recovery: its vault key for a chain URL,
  // its legacy vault key, and its ECDH with a peer key; null (or none) when it cannot give them.
  vaultKey?: (address: string, chainUrl: string) => Promise<Uint8Array | null>;
  legacyVaultKey?: (address: string) => Promise<Uint8Array | null>;
  ecdhProvider?: (address: string) => ((peerPublicKey: string) => Promise<Uint8Array>) | null;
  // Forgets wallets' keys in the native signer (after they were deleted).
  lockWallets?: (addresses: readonly string[]) => Promise<void>;
  // Forgets every wallet's signer in the page once the native signer locked them all (the
  // application's lock), so that the next unlock opens each of them again.
  forgetSigners?: () => void;
  // A stored wallet's phrase, opened through the native secret store; null without one.
  revealMnemonic?: (wallet: WalletRecord) => Promise<string | null>;
}

export type MiningRuntimeBridge = Pick<DesktopBridge, "miningStatus" | "miningCleanupStatus" | "onMiningStatus" | "onMiningCleanupStatus" | "onMiningLog">;

export type MiningControlBridge = Pick<
  DesktopBridge,
  "startMining" | "stopMining" | "startMiningCleanup" | "stopMiningCleanup" | "miningDataDirInfo" | "getDiskFreeSpace" | "pickDirectory" | "pickFile" | "notify"
>;

const none: Unsubscribe = () => {};

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export const desktopRootServices: RootServices = {
  storage: safeStorage(),
  async unlockStoredWallet(address) {
    const bridge = desktopBridge();
    const cipher = storedWalletCipher(address);
    if (!bridge || cipher === null) return null;
    try {
      const answer = (await bridge.unlockWallet(address, cipher)) as { compressedPublicKey?: unknown } | string | null;
      const publicKey = typeof answer === "string" ? answer : answer?.compressedPublicKey;
      return typeof publicKey === "string" && publicKey !== "" ? desktopTxSigner(address, publicKey) : null;
    } catch {
      return null;
    }
  },
  txSigner: (address) => ensureTxSigner({ address }),
  encryptionPublicKey: (address) => ensureWalletEncryptionPublicKey({ address }),
  runPaid,
  openSecret: desktopAgentKeyServices.openSecret,
  copySecret: desktopAgentKeyServices.copySecret,
  openSealedWallet,
  security: desktopSecurityServices,
  sealing: { sealValue, sealWallet: encryptWalletRecord, openField: decryptSecretField, revealMnemonic, openAssets: loadAssets },
  agentKeys: desktopAgentKeyServices,
  operationQueue: opQueue,
  uploadSources: () => desktopBridge()?.uploads ?? null,
  async pickUploadFiles() {
    const bridge = desktopBridge();
    try {
      return bridge ? await bridge.pickUploadFiles() : [];
    } catch {
      return [];
    }
  },
  runUnpaid: (operation) => opQueue.run(operation, undefined, { auth: false }),
  authorisePayment: (fingerprint, summary) => paymentAuth.require(fingerprint, summary),
  async appFacts() {
    const bridge = desktopBridge();
    if (!bridge) return { version: "", packaged: false, platform: "web", arch: "" };
    const text = async (ask: () => Promise<unknown>) => {
      try {
        const v = await ask();
        return typeof v === "string" ? v : "";
      } catch {
        return "";
      }
    };
    const version = await text(() => bridge.appVersion());
    const arch = (await text(() => bridge.appArch())) || (typeof bridge.arch === "string" ? bridge.arch : "");
    let packaged = false;
    try {
      packaged = (await bridge.packaged()) === true;
    } catch {
      packaged = false;
    }
    return { version, packaged, platform: bridge.platform, arch };
  },
  setBackdrop(color) {
    void desktopBridge()
      ?.setBackdrop(color)
      .catch(() => {});
  },
  setEvmGateways(urls) {
    // A refused list leaves the one the native side had; the page's own requests go on.
    void desktopBridge()
      ?.setEvmGateways(urls)
      .catch(() => {});
  },
  async checkForUpdate({ version, platform, arch, locale }) {
    const release = releaseSettings();
    // The check is a chunk of its own, loaded by the first check (its signature's curve, once a
    // manifest has come).
    const { checkForUpdate } = await import("../../update/checkForUpdate");
    const found = await checkForUpdate(version, platform, arch, locale, { manifestUrl: release.manifestUrl, downloadPage: release.downloadPage, signer: release.signer });
    return found ? { version: found.version, url: found.url, notes: found.notes, ...(found.sha256 ? { sha256: found.sha256 } : {}) } : null;
  },
  installUpdate: (offer) => installOrOpenUpdateWith(offer, desktopBridge(), (url, target) => window.open(url, target), releaseSettings().downloadPage),
  onDeepLink: (handler) => desktopBridge()?.onDeepLink(handler) ?? none,
  onNotificationNavigate: (handler) => desktopBridge()?.onNotificationNavigate(handler) ?? none,
  onMiningLog: (handler) => desktopBridge()?.onMiningLog(handler) ?? none,
  onDesktop: () => desktopBridge() !== undefined,
  async readClipboardText() {
    try {
      return (await desktopBridge()?.readClipboardText()) ?? "";
    } catch {
      return "";
    }
  },
  miningRuntime: () => desktopBridge() ?? null,
  miningControl: () => desktopBridge() ?? null,
  networkDiagnostics: desktopNetworkDiagnostics,
  downloads: getDesktopDownloads,
  vaultKey: (address, chainUrl) => ensureWalletVaultKey({ address }, chainUrl),
  legacyVaultKey: (address) => ensureLegacyVaultKey({ address }),
  ecdhProvider: (address) => walletEcdhProvider({ address }) ?? null,
  async lockWallets(addresses) {
    const bridge = desktopBridge();
    if (!bridge) return;
    for (const address of addresses) await bridge.lockWallet(address).catch(() => null);
    forgetTxSigners(addresses);
  },
  forgetSigners: () => forgetTxSigners(),
  revealMnemonic: (wallet) => revealMnemonic(wallet),
};
