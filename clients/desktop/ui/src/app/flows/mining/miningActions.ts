// The mining page's actions, each stopped at its first failing check with that check's notice
// before any chain or native work: choose the data directory and the miner program, register
// with stake, check and confirm the redemption, claim rewards, start and stop the miner, run
// and stop the clean-up. Chain writes run in the operation queue behind the payment
// authorisation of their fingerprint.
import { weiToBigInt, formatWeiOst, weiToOstNumber, parseOstToWei } from "../../../format/amounts";
import { accountBech32 } from "../../../chain/tx/addresses";
import { msgDeregisterMiner, msgRegisterMiner } from "../../../chain/tx/messages";
import { accountContext } from "../../../chain/tx/submit";
import type { TxSigner } from "../../../chain/tx/txSigner";
import { gatewayEvmRpcUrl, sendMiningClaimWithSigner } from "../../../chain/evm/evm";
import { minMinerCapacityBytesOf, minMinerStakeWei, rewardCapacityBytesPerOstOf, STAKE_GAS_LIMIT } from "../../../format/chainParams";
import { errorPhrase, exitBlockerPhrase, sendErrorPhrase } from "../../../format/errors";
import { miningStartRefusedNotification } from "../../../format/notificationBuilders";
import type { PaymentSummary } from "../../../lib/paymentSummary";
import { shortAddress } from "../../../format/address";
import { formatSize } from "../../../format/sizes";
import { fetchMinerExitStatusResult } from "../../../mining/exitStatus";
import { redeemBlockers, redeemCleanupGate, redeemGate } from "../../../mining/redeemGate";
import { checkMiningStart } from "../../../mining/startCheck";
import { miningCapacityClamp } from "../../../mining/stakeCapacity";
import { resolveMinerChainRpc } from "../../../mining/startRequirements";
import { toCleanupStatus, toDataDirInfo, toMiningStatus, type DataDirInfo } from "../../../mining/status";
import { joined, phrase, say as sayIn, type Phrase, type PhraseValue } from "../../../texts/phrase";
import { t, type Locale } from "../../../texts/translate";
import { selectLocale, selectedWallet } from "../../store/selectors";
import type { AppState, WalletRecord } from "../../store/types";
import { miningDiskFloorBytes } from "./diskFloor";
import { sendStakeTx } from "./stakeTx";
import { loadDeleteTasks, loadMinerRecord, readDiskInfo, type MiningContext } from "./useMiningRoot";

export const REGISTER_MEMO = "zelk-register-miner";
export const DEREGISTER_MEMO = "zelk-deregister-miner";

export const registerFingerprint = (address: string, capacity: number, stakeWei: bigint) => `mining-register:${address}:${capacity}:${stakeWei}`;
export const redeemFingerprint = (address: string) => `mining-redeem:${address}`;
export const claimFingerprint = (address: string) => `mining-claim:${address}`;

function params(state: AppState): Record<string, unknown> {
  const p = (state.chainStatus as { params?: unknown } | null)?.params;
  return p !== null && typeof p === "object" ? (p as Record<string, unknown>) : {};
}

const hasKey = (wallet: WalletRecord | null): wallet is WalletRecord => !!wallet && wallet.address !== "" && typeof wallet.privateKey === "string" && wallet.privateKey !== "";

const numberOf = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// The stake the settings ask for (tokens; an invalid text counts as 0).
export function settingsStakeWei(stake: string): bigint {
  const wei = parseOstToWei(stake ?? "", { allowZero: true });
  return wei === null ? 0n : BigInt(wei);
}

// The larger of the settings' stake and the chain's minimum miner stake: what a first
// registration sends.
export function requiredStakeWei(stake: string, chainStatus: unknown): bigint {
  const entered = settingsStakeWei(stake);
  const min = minMinerStakeWei(chainStatus);
  return entered > min ? entered : min;
}

// Whether the chain takes a registration of this miner as a top-up of its stake: an active or
// draining miner's registration adds the amount sent to its stake and leaves its capacity as it
// is (the minimum stake applies to a first registration only).
export function isStakeTopUp(record: Record<string, unknown> | null): boolean {
  return record !== null && (record.status === "active" || record.status === "draining");
}

// The stake the start requirement asks for: a miner that holds a stake (one redeeming it too)
// types a top-up, added to what it holds, so the minimum alone; otherwise what a first
// registration sends.
export function startStakeRequiredWei(stake: string, chainStatus: unknown, record: Record<string, unknown> | null): bigint {
  return weiToBigInt(record?.stake) > 0n || isStakeTopUp(record) ? minMinerStakeWei(chainStatus) : requiredStakeWei(stake, chainStatus);
}

export function createMiningActions(ctx: MiningContext) {
  const { store, actions, services } = ctx;
  const locale = (): Locale => selectLocale(store.getState());
  const say = (key: string, values?: Readonly<Record<string, PhraseValue>>) => actions.setNotice(phrase(key, values));
  const sendFailed = (error: unknown) => actions.setNotice(sendErrorPhrase(error));
  const control = () => services.miningControl?.() ?? null;
  const signerFor = async (address: string) => {
    const signer = await services.txSigner(address);
    if (!signer) throw new Error("wallet is locked; unlock it before signing");
    return signer;
  };

  // What the PIN prompt of a stake shows: the amount staked and the capacity it registers.
  const stakeSummary = (stakeWei: bigint, capacityBytes: number): PaymentSummary => ({
    action: t(locale(), "min_stake_action"),
    facts: [
      { label: t(locale(), "min_stake_label"), value: `${formatWeiOst(stakeWei)} ZELK` },
      { label: t(locale(), "min_capacity_label"), value: formatSize(capacityBytes) },
    ],
    gasLimit: STAKE_GAS_LIMIT,
  });

  // A refused start is said in the notice, kept on the status card until the next start and
  // recorded in the notifications.
  const refuseStart = (reason: Phrase) => {
    actions.patchMining({ startRefusal: reason });
    actions.recordNotification(miningStartRefusedNotification(locale(), { reason: sayIn(locale(), reason), timestamp: Date.now() }));
    actions.setNotice(reason);
  };

  // One stake transaction of the selected wallet under the stake busy tag: sent in the operation
  // queue behind its fingerprint, then the record read again and its notice, so the notice
  // comes with the stake the chain holds now. Answers whether the chain took the transaction.
  async function stakeTx(tag: string, address: string, fingerprint: string, doneKey: string, summary: PaymentSummary, send: (signer: TxSigner) => Promise<void>): Promise<boolean> {
    actions.patchMining({ stakeBusy: tag });
    try {
      try {
        await services.runPaid(fingerprint, async () => send(await signerFor(address)), summary);
      } catch (error) {
        sendFailed(error);
        return false;
      }
      await loadMinerRecord(ctx);
      say(doneKey);
      return true;
    } finally {
      actions.patchMining({ stakeBusy: "" });
    }
  }

  // A native mining command under the busy tag; a failure shows its description, else the
  // fall-back text.
  async function underBusy(tag: string, fallbackKey: string, run: () => Promise<void>) {
    actions.setBusy(tag);
    try {
      await run();
    } catch (error) {
      actions.setNotice(errorPhrase(error, phrase(fallbackKey)));
    } finally {
      actions.setBusy("");
    }
  }

  // The register-miner message of the selected wallet with `capacity` and `stakeWei`, under the
  // stake busy tag and its fingerprint. The amount is on the chain once it is taken: the field
  // then holds what a further press would add, so it starts empty rather than offering to
  // stake the same amount again.
  async function register(state: AppState, wallet: WalletRecord, capacity: number, stakeWei: bigint) {
    const staked = await stakeTx("stake", wallet.address, registerFingerprint(wallet.address, capacity, stakeWei), "min_stake_done", stakeSummary(stakeWei, capacity), async (signer) => {
      const context = await accountContext(state.chainApi, wallet.address);
      const message = msgRegisterMiner({
        signer: accountBech32(wallet.address),
        endpoint: store.getState().desktop.mining.endpoint,
        capacityBytes: capacity,
        stake: stakeWei.toString(),
        publicKey: signer.compressedPublicKey,
      });
      await sendStakeTx(state.chainApi, "register_miner", message, signer, context, REGISTER_MEMO);
    });
    if (staked) actions.mergeMining({ stake: "" });
  }

  // A registered miner's top-up: exactly the amount typed is sent, and its capacity (on the
  // chain and in the settings) stays as it is.
  function topUp(state: AppState, wallet: WalletRecord) {
    return register(state, wallet, numberOf(state.minerRecord?.capacity_bytes), settingsStakeWei(state.desktop.mining.stake));
  }

  async function freeSpace(dir: string) {
    const info = await readDiskInfo(services, dir, store.getState().desktop.network);
    if (info) actions.patchMining({ diskInfo: info });
    return info;
  }

  return {
    async pickDataDir() {
      const c = control();
      if (!c) return;
      const current = store.getState().desktop.mining.dataDir;
      let dir = "";
      try {
        dir = await c.pickDirectory(current || null);
      } catch {
        return;
      }
      if (!dir) return;
      const info = await readDiskInfo(services, dir, store.getState().desktop.network);
      if (info) {
        actions.patchMining({ diskInfo: info });
        actions.mergeMining({ dataDir: dir, capacity: Math.floor(info.freeBytes) });
        say("min_dir_picked", { size: formatSize(info.freeBytes) });
      } else {
        actions.mergeMining({ dataDir: dir });
        say("min_dir_picked_plain");
      }
    },

    async pickBin() {
      const c = control();
      if (!c) return;
      try {
        const file = await c.pickFile(store.getState().desktop.mining.minerBin || null);
        if (file) actions.mergeMining({ minerBin: file });
      } catch {
        // A dialog that failed chose nothing.
      }
    },

    async refreshDisk() {
      await freeSpace(store.getState().desktop.mining.dataDir);
    },

    async stake() {
      const state = store.getState();
      const wallet = selectedWallet(state);
      if (!hasKey(wallet)) return say("min_err_need_wallet");
      if (settingsStakeWei(state.desktop.mining.stake) <= 0n) return say("min_stake_need_amount");
      if (isStakeTopUp(state.minerRecord)) return topUp(state, wallet);
      const disk = (await readDiskInfo(services, state.desktop.mining.dataDir, state.desktop.network)) ?? state.mining.diskInfo;
      if (!disk) return say("min_err_disk_read");
      actions.patchMining({ diskInfo: disk });
      const stakeWei = requiredStakeWei(state.desktop.mining.stake, state.chainStatus);
      const p = { params: params(state) };
      const clamp = miningCapacityClamp({
        capacityBytes: state.desktop.mining.capacity,
        diskFreeBytes: disk.freeBytes,
        stakeWei,
        rewardCapacityBytesPerOst: rewardCapacityBytesPerOstOf(p),
      });
      const minCapacity = minMinerCapacityBytesOf(p);
      if (clamp.capacityBytes < minCapacity) {
        return say("min_err_capacity_min", { size: formatSize(clamp.capacityBytes), min: formatSize(minCapacity) });
      }
      if (clamp.clampedBy !== null) {
        actions.mergeMining({ capacity: clamp.capacityBytes });
        say("min_capacity_clamped_register", { size: formatSize(clamp.capacityBytes) });
      }
      await register(state, wallet, clamp.capacityBytes, stakeWei);
    },

    async redeem() {
      const state = store.getState();
      const wallet = selectedWallet(state);
      if (!hasKey(wallet)) return say("min_err_need_wallet");
      if (state.mining.redeemOpening) return;
      actions.patchMining({ redeemOpening: true });
      try {
        const api = state.chainApi;
        const result = await fetchMinerExitStatusResult({ get: (path) => api.request(path) }, wallet.address);
        if (result.status === null) return say(result.reason === "upgrade_required" ? "min_drain_upgrade_required" : "min_drain_status_unread");
        if (result.status.status === "exiting" || result.status.status === "exited") {
          say(result.status.status === "exiting" ? "min_drain_auto_refund" : "min_drain_exited_note");
          await loadMinerRecord(ctx);
          return;
        }
        const gate = redeemGate(result.status);
        if (gate.state === "blocked") {
          // The escrow counts as posted once a drain runs or an escrow is held.
          const escrowPosted = result.status.draining || weiToBigInt(result.status.drain_escrow) > 0n;
          return actions.setNotice(
            joined(
              gate.blockers.map((b) => exitBlockerPhrase(b, escrowPosted)),
              " · ",
            ),
          );
        }
        if (gate.state !== "ready") return say("min_drain_status_unread");
        if (selectedWallet(store.getState())?.address === wallet.address) actions.patchMining({ redeemDialogFor: wallet.address });
      } catch {
        say("min_drain_status_unread");
      } finally {
        actions.patchMining({ redeemOpening: false });
      }
    },

    closeRedeem() {
      actions.patchMining({ redeemDialogFor: "" });
    },

    // `shownFor` is the wallet the confirmed dialog showed (and was opened for): another one
    // selected since is not redeemed.
    async confirmRedeem(shownFor: string) {
      actions.patchMining({ redeemDialogFor: "" });
      const state = store.getState();
      const wallet = selectedWallet(state);
      if (!hasKey(wallet)) return say("min_err_need_wallet");
      if (shownFor === "" || shownFor.toLowerCase() !== wallet.address.toLowerCase()) return;
      if (state.miningRuntime.running) return say("min_redeem_blocked_running");
      const read = await loadMinerRecord(ctx);
      if (read.failed) return say("min_redeem_stats_unread");
      const used = numberOf(read.record?.used_bytes);
      if (used > 0) return say("min_redeem_blocked", { size: formatSize(used) });
      await loadDeleteTasks(ctx);
      const gate = redeemCleanupGate(store.getState().mining.deleteTasks);
      if (gate.state === "unknown") return gate.reason !== "" ? say("min_redeem_tasks_unknown", { reason: gate.reason }) : say("min_redeem_tasks_unknown_plain");
      if (gate.state === "loading") return say("min_redeem_tasks_unknown_plain");
      if (gate.state === "pending") return say("min_redeem_blocked_tasks", { n: gate.count });
      const summary: PaymentSummary = {
        action: t(locale(), "min_redeem_title"),
        facts: [{ label: t(locale(), "min_onchain_stake"), value: `${formatWeiOst(read.record?.stake)} ZELK` }],
        gasLimit: STAKE_GAS_LIMIT,
      };
      await stakeTx("redeem", wallet.address, redeemFingerprint(wallet.address), "min_redeem_done", summary, async (signer) => {
        const context = await accountContext(state.chainApi, wallet.address);
        const message = msgDeregisterMiner(accountBech32(wallet.address));
        await sendStakeTx(state.chainApi, "deregister_miner", message, signer, context, DEREGISTER_MEMO);
      });
    },

    async claim() {
      const state = store.getState();
      const wallet = selectedWallet(state);
      if (!hasKey(wallet)) return say("min_err_need_wallet");
      const claimable = state.mining.rewardSplit.claimableWei;
      if (claimable <= 0n) return say("min_claim_nothing");
      actions.patchMining({ stakeBusy: "claim" });
      try {
        const result = await services.runPaid(
          claimFingerprint(wallet.address),
          async () => {
            const signer = await signerFor(wallet.address);
            return sendMiningClaimWithSigner({ rpcUrl: gatewayEvmRpcUrl(state.chainApi.getBaseUrl()), signer });
          },
          {
            action: t(locale(), "min_claim_action"),
            facts: [
              { label: t(locale(), "wallet_confirm_amount"), value: `${formatWeiOst(claimable)} ZELK` },
              { label: t(locale(), "wallet_confirm_fee"), value: t(locale(), "wallet_token_gas_note") },
            ],
          },
        );
        if (result.status === "confirmed") say("min_claim_done", { amount: formatWeiOst(claimable) });
        else say(result.status === "pending" ? "wallet_token_pending" : "wallet_token_reverted");
        await loadMinerRecord(ctx);
      } catch (error) {
        sendFailed(error);
      } finally {
        actions.patchMining({ stakeBusy: "" });
      }
    },

    // The start without the custom-program confirmation (the page's start asks it first).
    async startNow() {
      actions.patchMining({ startRefusal: null });
      const state = store.getState();
      const c = control();
      const wallet = selectedWallet(state);
      const address = wallet?.address ?? "";
      const config = state.desktop.mining;
      const network = state.desktop.network;
      let dataDir: DataDirInfo | null = null;
      if (c && hasKey(wallet)) {
        try {
          dataDir = toDataDirInfo(await c.miningDataDirInfo({ dataDir: config.dataDir, network, minerAddress: address }));
        } catch {
          dataDir = null;
        }
      }
      const disk = c && hasKey(wallet) ? await freeSpace(config.dataDir) : null;
      let balanceWei: bigint | null = null;
      if (hasKey(wallet)) {
        try {
          balanceWei = weiToBigInt((await state.chainApi.getAccount(address)).balance);
        } catch {
          balanceWei = null;
        }
      }
      const record = state.minerRecord;
      const decision = checkMiningStart({
        locale: locale(),
        hasBridge: c !== null,
        walletUnlocked: hasKey(wallet),
        walletAddress: address,
        cleanupRunning: state.mining.cleanup.running,
        minerRunning: state.miningRuntime.running,
        runningMinerAddress: state.miningRuntime.minerAddress,
        dataDir,
        redeemAtUnix: record && typeof record.redeem_at_unix === "number" && record.redeem_at_unix > 0 ? record.redeem_at_unix : null,
        nowUnix: Math.floor(Date.now() / 1000),
        network,
        minFreeDiskBytes: miningDiskFloorBytes(network),
        diskFreeBytes: disk?.freeBytes ?? null,
        capacityBytes: config.capacity,
        enteredStakeWei: settingsStakeWei(config.stake),
        onChainStakeWei: weiToBigInt(record?.stake),
        chainMinStakeWei: minMinerStakeWei(state.chainStatus),
        balanceWei,
        registered: record !== null,
        minerStatus: typeof record?.status === "string" ? record.status : null,
      });
      if (!decision.ok) {
        const values = { ...decision.values };
        if (values.owner) values.owner = shortAddress(values.owner);
        return refuseStart(phrase(decision.key, values));
      }
      if (decision.notice) {
        actions.mergeMining({ capacity: decision.capacityBytes });
        say(decision.notice.key, decision.notice.values);
      }
      actions.setBusy("mining");
      try {
        await signerFor(address);
        // A start signs nothing and pays nothing: it takes its turn in the queue without a PIN.
        const answer = await services.runUnpaid(() =>
          c!.startMining({
            ...store.getState().desktop.mining,
            capacity: decision.capacityBytes,
            chainUrl: state.chainApi.getBaseUrl(),
            network,
            minerAddress: address,
            chainRpc: resolveMinerChainRpc(config.chainRpc, state.chainApi.getBaseUrl()),
          }),
        );
        const runtime = toMiningStatus(answer);
        actions.setMiningRuntime(runtime);
        if (runtime.running && runtime.addr !== "") actions.mergeMining({ addr: runtime.addr });
        const read = await loadMinerRecord(ctx);
        // A miner that exited while its record was read has had its exit said already: no
        // session and no start notice over that.
        if (runtime.running && !store.getState().miningRuntime.running) return;
        if (runtime.running) {
          actions.patchMining({ session: { startedAt: Date.now(), rewardBaseline: weiToOstNumber((read.record ?? record)?.rewards) }, expectLocalProcess: true });
        } else {
          actions.patchMining({ session: null });
        }
        if (runtime.running) say("min_started");
        else refuseStart(phrase("min_start_failed"));
      } catch (error) {
        refuseStart(sendErrorPhrase(error));
      } finally {
        actions.setBusy("");
      }
    },

    async stop() {
      const c = control();
      if (!c) return say("min_err_no_control");
      actions.patchMining({ expectLocalProcess: false });
      await underBusy("mining-stop", "min_err_stop", async () => {
        actions.setMiningRuntime(toMiningStatus(await c.stopMining()));
        actions.patchMining({ session: null });
        say("min_stopping");
      });
    },

    async startCleanup() {
      const state = store.getState();
      const c = control();
      if (!c) return say("min_cleanup_need_control");
      const wallet = selectedWallet(state);
      if (!hasKey(wallet)) return say("min_err_need_wallet");
      if (state.miningRuntime.running || state.miningRuntime.restartPending) return say("min_cleanup_stop_mining_first");
      await underBusy("mining-cleanup", "min_cleanup_error_plain", async () => {
        await signerFor(wallet.address);
        const answer = await c.startMiningCleanup({
          ...state.desktop.mining,
          chainUrl: state.chainApi.getBaseUrl(),
          network: state.desktop.network,
          minerAddress: wallet.address,
        });
        actions.patchMining({ cleanup: toCleanupStatus(answer) });
        say("min_cleanup_started");
      });
    },

    async stopCleanup() {
      const c = control();
      if (!c) return say("min_cleanup_need_control");
      await underBusy("mining-cleanup", "min_cleanup_error_plain", async () => {
        actions.patchMining({ cleanup: toCleanupStatus(await c.stopMiningCleanup()) });
      });
    },
  };
}

export type MiningActionSet = ReturnType<typeof createMiningActions>;
