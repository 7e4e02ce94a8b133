// The staking page's data and actions: the staking overview of the selected wallet (validators,
// its delegations, unbonding entries, pending rewards and recent transactions), read through the
// gateway with the shared overview cache, and the three chain operations it offers (delegate,
// undelegate, claim a validator's rewards). Each operation opens the operation dialog in its
// confirm phase and, on confirmation, runs in the single operation queue behind the payment
// authorisation of its own fingerprint, which is checked again inside the work.
import { useCallback, useEffect, useRef, useState } from "react";
import { addressToBech32 } from "../../../chain/tx/addresses";
import { msgDelegate, msgUndelegate, msgWithdrawDelegatorReward, type ProtoMessage } from "../../../chain/tx/messages";
import { accountContext } from "../../../chain/tx/submit";
import { applyStakingOverview, loadStakingOverview, peekStakingOverview, type StakingOverview } from "../../../chain/overviews";
import { formatTokenAmount, weiToBigInt } from "../../../format/amounts";
import { STAKE_GAS_LIMIT } from "../../../format/chainParams";
import { describeError, sendErrorPhrase, STAKING_BALANCE_SHORT } from "../../../format/errors";
import { CLAIM_REWARD_MEMO, STAKING_FEE_RESERVE_WEI, type StakeAction, checkStakeAmount, claimFingerprint, stakeFingerprint, stakeMemo } from "../../../mining/stakingRules";
import { joined, phrase, verbatim, type Phrase } from "../../../texts/phrase";
import { t, tf } from "../../../texts/translate";
import { opStepPhrases, plainText, queuedNote, type OpFlow } from "../../../ui/opFlow";
import { useEntityRequestGuard } from "../../../ui/requestGuard";
import { PaymentApprovalLapsed, PaymentAuthCancelled } from "../../../lib/paymentCancelled";
import { useActions, useApp, useAppSelector } from "../../store/context";
import type { TxKind } from "../../../lib/fault";
import { WALLET_LOCKED } from "../deals/storageAction";
import { sendStakeTx } from "../mining/stakeTx";
import { selectLocale, selectedWallet } from "../../store/selectors";
import { factsOfRows } from "../paymentFacts";

export const NOTICE_MS = 5_000;

export const EMPTY_OVERVIEW: StakingOverview = { validators: [], unbondDays: undefined, delegations: [], unbonding: [], rewards: {}, txs: [], error: "" };

// The key of an amount field and of an operation under way: the action, a colon and the
// validator's address.
export const amountKey = (action: StakeAction | "claim", validator: string) => `${action}:${validator}`;

type Delegation = { validator: string; amountWei: bigint };

// The wallet's delegations with their amounts as big integers, by lower-case validator.
export function delegationsOf(overview: Pick<StakingOverview, "delegations">): Delegation[] {
  const out: Delegation[] = [];
  for (const raw of overview.delegations) {
    if (raw === null || typeof raw !== "object") continue;
    const entry = raw as Record<string, unknown>;
    const validator = typeof entry.validator === "string" ? entry.validator : "";
    if (validator !== "") out.push({ validator, amountWei: weiToBigInt(entry.amount) });
  }
  return out;
}

function delegatedTo(overview: StakingOverview, validator: string): bigint {
  const key = validator.toLowerCase();
  return delegationsOf(overview)
    .filter((d) => d.validator.toLowerCase() === key)
    .reduce((sum, d) => sum + d.amountWei, 0n);
}

export interface Staking {
  overview: StakingOverview;
  loading: boolean;
  error: string;
  notice: string;
  amounts: Readonly<Record<string, string>>;
  opKey: string;
  setAmount(action: StakeAction, validator: string, text: string): void;
  refresh(): void;
  stake(action: StakeAction, validator: string): void;
  claim(validator: string): void;
}

export function useStaking(): Staking {
  const { store, services } = useApp();
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const api = useAppSelector((s) => s.chainApi);
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);
  const wallet = useAppSelector(selectedWallet);
  const address = wallet?.address ?? "";
  const entity = `${chainUrl}|${address}`;
  const guard = useEntityRequestGuard(entity);
  const [overview, setOverview] = useState<StakingOverview>(EMPTY_OVERVIEW);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNoticeText] = useState("");
  const [amounts, setAmounts] = useState<Record<string, string>>({});
  const [opKey, setOpKey] = useState("");
  const live = useRef({ overview, locale });
  live.current = { overview, locale };

  useEffect(() => {
    if (notice === "") return undefined;
    const timer = setTimeout(() => setNoticeText(""), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const load = useCallback(
    async (force: boolean) => {
      if (!force) {
        const cached = peekStakingOverview({ chainUrl, address });
        if (cached) setOverview((was) => applyStakingOverview(was, cached));
      }
      setLoading(true);
      setError("");
      const request = {
        api,
        chainUrl,
        address,
        formatError: (err: unknown) => describeError(err, locale),
        formatDelegationError: (err: unknown) => tf(locale, "st_err_load", { reason: describeError(err, locale) }),
      };
      // Only the parts read are applied, as they come and at the end: a reload never blanks
      // what the page shows of the parts still on their way, or of a part whose read failed.
      await guard.run<StakingOverview, Partial<StakingOverview>>("staking", async (partial) => (await loadStakingOverview(request, { onPartial: partial, force })).data, {
        onPartial: (part) => setOverview((was) => applyStakingOverview(was, { ...part, error: was.error })),
        onSuccess: (value) => {
          setOverview((was) => applyStakingOverview(was, value));
          setError(value.error);
        },
        onError: (err) => setError(describeError(err, locale)),
        onSettled: () => setLoading(false),
      });
    },
    [api, chainUrl, address, locale, guard],
  );

  // A new chain or wallet starts from nothing, its operation dialog too (one confirmed now would
  // act for the wallet or chain it was not opened for); the read runs again on it, and on a new
  // gateway client or language.
  const shownEntity = useRef(entity);
  useEffect(() => {
    setOverview(EMPTY_OVERVIEW);
    setAmounts({});
    setError("");
    setLoading(false);
    if (shownEntity.current !== entity) {
      shownEntity.current = entity;
      actions.patch({ flow: null });
    }
  }, [entity, actions]);
  useEffect(() => {
    setNoticeText("");
    void load(false);
  }, [load]);

  const setFlow = useCallback((update: (flow: OpFlow | null) => OpFlow | null) => actions.patch({ flow: update(store.getState().flow) }), [actions, store]);
  const closeFlow = useCallback(() => actions.patch({ flow: null }), [actions]);

  // Runs one signed message through the queue, the dialog following its steps; `done` gives
  // the dialog's closing message after the forced reload has started (or, for a claim, ended).
  const runSigned = useCallback(
    (fingerprint: string, key: string, kind: TxKind, build: (delegator: string) => ProtoMessage, memo: string, before: () => Promise<void>, done: () => Promise<Phrase>) => {
      if (!wallet) return;
      const who = wallet.address;
      const steps = opStepPhrases();
      const confirmed = store.getState().flow;
      let started = false;
      void services
        .runPaid(
          fingerprint,
          async () => {
            started = true;
            setOpKey(key);
            setFlow((f) => (f ? { ...f, phase: "running", steps, current: "context" } : f));
            await before();
            const signer = await services.txSigner(wallet.address);
            if (!signer) throw new Error(WALLET_LOCKED);
            setFlow((f) => (f ? { ...f, phase: "running", current: "sign" } : f));
            const context = await accountContext(api, who);
            // The result is shown, and the page read again, once its block has taken it.
            await sendStakeTx(api, kind, build(addressToBech32(who)), signer, context, memo);
          },
          // The PIN prompt repeats what the confirmation showed.
          { action: plainText(locale, confirmed?.title), facts: factsOfRows(confirmed?.rows), gasLimit: STAKE_GAS_LIMIT },
          queuedNote(setFlow, locale),
        )
        .then(
          async () => {
            const message = await done();
            setFlow((f) => (f ? { ...f, phase: "done", message } : f));
          },
          (err: unknown) => {
            // Declined at the gate's prompt: nothing was sent, the confirmation stays open.
            if (!started && err instanceof PaymentAuthCancelled && !(err instanceof PaymentApprovalLapsed)) setFlow((f) => (f && confirmed ? confirmed : f));
            else setFlow((f) => (f ? { ...f, phase: "failed", message: sendErrorPhrase(err) } : f));
          },
        )
        .finally(() => setOpKey(""));
    },
    [wallet, locale, api, setFlow, store, services],
  );

  const stake = useCallback(
    (action: StakeAction, validator: string) => {
      setError("");
      setNoticeText("");
      if (!wallet?.privateKey) {
        setError(t(locale, "ak_err_no_pk"));
        return;
      }
      const text = amounts[amountKey(action, validator)] ?? "";
      const check = checkStakeAmount(action, text, delegatedTo(live.current.overview, validator));
      if (!check.ok) {
        setError(t(locale, check.error));
        return;
      }
      const wei = check.wei;
      const confirm = () =>
        runSigned(
          stakeFingerprint(action, validator, wei),
          amountKey(action, validator),
          action,
          (delegator) => (action === "delegate" ? msgDelegate(delegator, validator, wei.toString()) : msgUndelegate(delegator, validator, wei.toString())),
          stakeMemo(action),
          async () => {
            if (action !== "delegate") return;
            const account = await api.getAccount(wallet.address);
            if (weiToBigInt(account.balance) < wei + STAKING_FEE_RESERVE_WEI) throw new Error(STAKING_BALANCE_SHORT);
          },
          async () => {
            setAmounts((was) => ({ ...was, [amountKey(action, validator)]: "" }));
            void load(true);
            if (action === "delegate") return joined([phrase("st_ok"), verbatim(formatTokenAmount(wei))], " · ");
            const days = live.current.overview.unbondDays;
            return days === undefined ? phrase("st_undelegated") : phrase("st_undelegated_days", { days });
          },
        );
      actions.patch({
        flow: {
          phase: "confirm",
          title: phrase(action === "delegate" ? "st_confirm_delegate" : "st_confirm_undelegate"),
          rows: [
            { label: t(locale, "st_validator"), value: validator, mono: true },
            { label: t(locale, "st_amount_ost"), value: formatTokenAmount(wei) },
          ],
          note: phrase("st_confirm_note"),
          steps: opStepPhrases(),
          confirmLabel: phrase("wallet_confirm_send"),
          onConfirm: confirm,
          onClose: closeFlow,
        },
      });
    },
    [wallet, locale, amounts, api, actions, closeFlow, runSigned, load],
  );

  const claim = useCallback(
    (validator: string) => {
      setError("");
      setNoticeText("");
      if (!wallet?.privateKey) {
        setError(t(locale, "ak_err_no_pk"));
        return;
      }
      const pending = weiToBigInt(live.current.overview.rewards[validator.toLowerCase()]);
      if (pending <= 0n) {
        setNoticeText(t(locale, "st_claim_nothing"));
        return;
      }
      const shown = formatTokenAmount(pending);
      const confirm = () =>
        runSigned(
          claimFingerprint(validator),
          amountKey("claim", validator),
          "withdraw_rewards",
          (delegator) => msgWithdrawDelegatorReward(delegator, validator),
          CLAIM_REWARD_MEMO,
          async () => undefined,
          async () => {
            await load(true);
            return phrase("st_claim_done", { amount: shown });
          },
        );
      actions.patch({
        flow: {
          phase: "confirm",
          title: phrase("st_confirm_claim"),
          rows: [
            { label: t(locale, "st_validator"), value: validator, mono: true },
            { label: t(locale, "st_rewards_pending"), value: shown },
          ],
          note: phrase("st_confirm_claim_note"),
          steps: opStepPhrases(),
          confirmLabel: phrase("st_claim_reward"),
          onConfirm: confirm,
          onClose: closeFlow,
        },
      });
    },
    [wallet, locale, actions, closeFlow, runSigned, load],
  );

  const setAmount = useCallback((action: StakeAction, validator: string, text: string) => setAmounts((was) => ({ ...was, [amountKey(action, validator)]: text })), []);
  const refresh = useCallback(() => void load(true), [load]);

  return { overview, loading, error, notice, amounts, opKey, setAmount, refresh, stake, claim };
}
