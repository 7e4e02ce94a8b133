import { describe, expect, it } from "vitest";
import { networkError, timeoutError } from "../chain/http/apiError";
import { describeError, errorPhrase, exitBlockerText, friendlySendError, sendErrorPhrase, uploadErrorDetail, uploadErrorText, uploadStatusLabel } from "./errors";
import { ApiError, httpError, invalidJsonError, tooLargeError } from "../chain/http/apiError";
import { abortError } from "../lib/async";
import { saidCodeOf } from "../lib/saidCode";
import { ChainRefusal } from "../keychain/txAnswer";
import { PaymentAuthCancelled } from "../security/paymentAuth";
import { txFailedError, waitForTxSuccess } from "../uploads/txOutcome";
import { phrase, say } from "../texts/phrase";
import { t, tf } from "../texts/translate";

describe("describeError", () => {
  it.each([
    { name: "a coded error", error: new Error(" keyring_locked "), want: t("en", "err_keyring_locked") },
    { name: "account not on chain", error: "account_not_on_chain", want: t("en", "wallet_err_chain_unknown_account") },
    { name: "a transfer code", error: new Error("transfer_zero_address"), want: t("en", "transfer_zero_address") },
    { name: "failed fetch", error: new TypeError("Failed to fetch"), want: t("en", "err_offline") },
    { name: "refused connection", error: new Error("connect ECONNREFUSED 127.0.0.1:1"), want: t("en", "err_offline") },
    { name: "net error code", error: new Error("net::ERR_CONNECTION_RESET"), want: t("en", "err_offline") },
    { name: "time-out", error: new Error("request timed out after 15s"), want: t("en", "err_offline") },
    { name: "abort", error: new DOMException("The operation was aborted.", "AbortError"), want: t("en", "err_offline") },
    { name: "the gateway client's network failure", error: networkError("http://gw.test/status", new TypeError("Failed")), want: t("en", "err_offline") },
    { name: "the gateway client's time-out", error: timeoutError("http://gw.test/status", 15_000), want: t("en", "err_offline") },
    { name: "JSON error body", error: new Error('{"error":"intent not found"}'), want: "intent not found" },
    { name: "plain message trimmed", error: new Error("  bad things  "), want: "bad things" },
    { name: "empty message uses the fallback", error: new Error("  "), fallback: "Try later", want: "Try later" },
    { name: "nothing at all", error: undefined, want: t("en", "err_unknown") },
    { name: "a prototype name is no code", error: new Error("constructor"), want: "constructor" },
    {
      name: "a gateway's words with escape sequences and a forged line, on one line",
      error: httpError(502, JSON.stringify({ error: "\u001b[2J\u001b[31mdenied\u001b[0m\r\n2026/12/20 10:00:00 upload done" }), "http://gw.test/x"),
      want: "[2J [31mdenied [0m 2026/12/20 10:00:00 upload done",
    },
    { name: "bidirectional overrides dropped", error: new Error("fee\u202eexe.txt\u2066"), want: "fee exe.txt" },
    { name: "a huge message bounded", error: new Error("x".repeat(1 << 20)), want: `${"x".repeat(511)}…` },
  ])("$name", ({ error, fallback, want }) => {
    expect(describeError(error, "en", fallback)).toBe(want);
  });

  it("speaks the locale", () => {
    expect(describeError(new Error("keyring_unavailable"), "zh")).toBe(t("zh", "err_keyring_unavailable"));
  });
});

describe("the failures engines name", () => {
  const unconfirmed = () =>
    waitForTxSuccess({ getTxResult: async () => Promise.reject(new ApiError("not found", { status: 404 })) }, "register_miner", "ABC", null, { timeoutMs: 0, intervalMs: 1 }).catch(
      (err: unknown) => err,
    );
  it.each([
    {
      name: "a refusal with the chain's log, the log as it is",
      error: async () => txFailedError("batch_commit", 1105, "receipt already committed for shard 0:3"),
      en: tf("en", "err_tx_failed_log", { what: t("en", "tx_type_batch_commit"), code: 1105, log: "receipt already committed for shard 0:3" }),
      zh: tf("zh", "err_tx_failed_log", { what: t("zh", "tx_type_batch_commit"), code: 1105, log: "receipt already committed for shard 0:3" }),
    },
    {
      name: "a refusal whose log would break the line, on one line",
      error: async () => txFailedError("batch_commit", 1105, "refused\n\u001b[1mok\u202e"),
      en: tf("en", "err_tx_failed_log", { what: t("en", "tx_type_batch_commit"), code: 1105, log: "refused [1mok" }),
      zh: tf("zh", "err_tx_failed_log", { what: t("zh", "tx_type_batch_commit"), code: 1105, log: "refused [1mok" }),
    },
    {
      name: "a refusal without a log",
      error: async () => new ChainRefusal("x", 7, "", "register_agent_key"),
      en: tf("en", "err_tx_failed", { what: t("en", "tx_type_register_agent_key"), code: 7 }),
      zh: tf("zh", "err_tx_failed", { what: t("zh", "tx_type_register_agent_key"), code: 7 }),
    },
    {
      name: "a refusal the chain words as a known one",
      error: async () => txFailedError("delegate", 5, "insufficient funds"),
      en: t("en", "wallet_err_chain_insufficient"),
      zh: t("zh", "wallet_err_chain_insufficient"),
    },
    {
      name: "a transaction not seen in a block",
      error: unconfirmed,
      en: tf("en", "err_tx_unconfirmed", { what: t("en", "tx_type_register_miner"), hash: "ABC" }),
      zh: tf("zh", "err_tx_unconfirmed", { what: t("zh", "tx_type_register_miner"), hash: "ABC" }),
    },
    {
      name: "a gateway down without saying why",
      error: async () => httpError(502, "<html>bad gateway</html>", "http://gw.test/x"),
      en: tf("en", "err_gateway_unavailable", { status: 502 }),
      zh: tf("zh", "err_gateway_unavailable", { status: 502 }),
    },
    { name: "an answer too large", error: async () => tooLargeError("http://gw.test/x", 200), en: t("en", "err_response_too_large"), zh: t("zh", "err_response_too_large") },
    { name: "an answer that is not JSON", error: async () => invalidJsonError("http://gw.test/x", "<"), en: t("en", "err_invalid_answer"), zh: t("zh", "err_invalid_answer") },
    { name: "our own cancellation", error: async () => abortError(), en: t("en", "err_cancelled"), zh: t("zh", "err_cancelled") },
    { name: "a payment check declined", error: async () => new PaymentAuthCancelled("payment verification cancelled"), en: t("en", "pay_auth_cancelled"), zh: t("zh", "pay_auth_cancelled") },
    { name: "a wallet locked in the page", error: async () => new Error("wallet is locked; unlock it before signing"), en: t("en", "err_wallet_locked"), zh: t("zh", "err_wallet_locked") },
    { name: "a wallet locked natively", error: async () => new Error("wallet is locked in the main process"), en: t("en", "err_wallet_locked"), zh: t("zh", "err_wallet_locked") },
  ])("$name reads in the reader's language", async ({ error, en, zh }) => {
    const said = sendErrorPhrase(await error());
    expect(say("en", said)).toBe(en);
    expect(say("zh", said)).toBe(zh);
    expect(en).not.toMatch(/\p{Script=Han}/u);
    expect(zh).toMatch(/\p{Script=Han}/u);
  });

  it("says a native refusal by the key and values it names, in the reader's language", () => {
    const refusal = Object.assign(new Error("free disk 99 GiB is below the floor 100 GiB"), { said: { key: "min_err_disk_min", values: { free: "99 GiB", min: "100 GiB", extra: { no: 1 } } } });
    for (const locale of ["en", "zh"] as const) expect(say(locale, errorPhrase(refusal)), locale).toBe(tf(locale, "min_err_disk_min", { free: "99 GiB", min: "100 GiB" }));
    // A key the tables lack, or no key: the text as it is.
    expect(errorPhrase(Object.assign(new Error("raw"), { said: { key: "no_such_key", values: {} } }))).toEqual({ verbatim: "raw" });
    expect(errorPhrase(Object.assign(new Error("raw"), { said: { values: {} } }))).toEqual({ verbatim: "raw" });
  });

  it("keeps a gateway's own message, in no known language, as it is", () => {
    expect(errorPhrase(httpError(400, '{"error":"intent not found"}', "http://gw.test/x"))).toEqual({ verbatim: "intent not found" });
    expect(errorPhrase(new Error(" "), phrase("min_start_failed"))).toEqual(phrase("min_start_failed"));
  });
});

describe("friendlySendError", () => {
  it.each([
    { message: "tx/broadcast failed: tx rejected (code 5): insufficient funds: 10 < 20", key: "wallet_err_chain_insufficient" },
    { message: "spendable balance 10uzelk is smaller than 20uzelk", key: "wallet_err_chain_insufficient" },
    { message: '{"error":"tx already seen"}', key: "wallet_err_chain_duplicate" },
    { message: "account sequence mismatch, expected 4, got 3", key: "wallet_err_chain_sequence" },
    { message: "unknown address: zelk1abc", key: "wallet_err_chain_unknown_account" },
    { message: "pubKey does not match signer address", key: "wallet_err_chain_pubkey" },
    { message: "limit exceeds uint64 wei range", key: "ak_err_limit_over" },
    { message: "sender is not the current intent owner", key: "share_err_not_owner" },
    { message: "terminating intent cannot be transferred", key: "transfer_state_changed" },
  ])("$message", ({ message, key }) => {
    expect(friendlySendError(message, "en")).toBe(t("en", key));
  });

  it("passes other refusals on without their prefixes", () => {
    expect(friendlySendError("tx/broadcast failed: TX REJECTED (code 19):  out of gas", "en")).toBe("out of gas");
  });
});

describe("exit blockers and upload texts", () => {
  it.each([
    { code: "active_storage", posted: false, want: "min_drain_blocked_storage" },
    { code: "escrow_short", posted: true, want: "min_drain_blocked_escrow" },
    { code: "escrow_short", posted: false, want: "min_drain_blocked_escrow_start" },
    { code: "scan_truncated", posted: false, want: "min_drain_blocked_truncated" },
    { code: "active_receipts", posted: false, want: "min_drain_blocked_receipts" },
    { code: "awaiting_repairers", posted: false, want: "min_drain_blocked_awaiting" },
  ])("$code", ({ code, posted, want }) => {
    expect(exitBlockerText("en", { code }, posted)).toBe(t("en", want));
  });

  it("shows an unlisted blocker by its detail", () => {
    expect(exitBlockerText("en", { code: "other", detail: " 3 shards " }, false)).toBe("3 shards");
    expect(exitBlockerText("en", { code: "other", detail: "" }, false)).toBe(t("en", "min_drain_blocked_unknown"));
  });

  it("maps upload codes and labels statuses", () => {
    expect(uploadErrorText("en", "funds")).toBe(t("en", "uploads_err_funds"));
    expect(uploadErrorText("en", "disk full")).toBe("disk full");
    for (const locale of ["en", "zh"] as const) {
      expect(uploadErrorText(locale, "source_missing"), locale).toBe(t(locale, "uploads_err_source_missing"));
      expect(uploadErrorText(locale, "source_changed"), locale).toBe(t(locale, "uploads_err_source_changed"));
      expect(uploadErrorText(locale, "chain_expired"), locale).toBe(tf(locale, "uploads_err_chain_status", { status: "expired" }));
      expect(uploadErrorText(locale, "constructor"), locale).toBe("constructor");
    }
    expect(uploadStatusLabel("en", "needs_source")).toBe(t("en", "upload_status_needs_source"));
  });

  // The shard sending's failure as the engine writes it (uploads/shardSending.ts): a sentence of
  // what it means, the engine's words kept apart as the detail; other failures keep no detail.
  const INCOMPLETE =
    "only 0/3 segments reached 4 receipts on 3 distinct miners; shard failures: miner cosmos1xyz at http://127.0.0.1:12028 (segment:shard 0:1): relay to the miner: connection refused";
  it.each([
    { name: "too few miners took the shards", code: INCOMPLETE, text: (l: "en" | "zh") => tf(l, "uploads_err_incomplete", { done: "0", total: "3" }), detail: INCOMPLETE },
    { name: "a code of the queue", code: "funds", text: (l: "en" | "zh") => t(l, "uploads_err_funds"), detail: "" },
    { name: "an outside text", code: "only a few segments were sent", text: () => "only a few segments were sent", detail: "" },
  ])("says an upload's failure in words, its causes apart: $name", ({ code, text, detail }) => {
    for (const locale of ["en", "zh"] as const) {
      expect(uploadErrorText(locale, code), locale).toBe(text(locale));
      expect(uploadErrorText(locale, code), locale).not.toContain("cosmos1");
    }
    expect(uploadErrorDetail(code)).toBe(detail);
  });

  // The program's refusals of an upload's source reads, as the bridge makes them (an Error of
  // the English text whose `said` names the interface's text) and the queue keeps them.
  const refusal = (message: string, key: string, values: Record<string, string> = {}) => Object.assign(new Error(message), { said: { key, values } });
  it.each([
    ["a file not chosen in the dialog", refusal("upload source is not allowlisted", "uploads_err_source_not_allowed"), "uploads_err_source_not_allowed", {}],
    [
      "a file it cannot read",
      refusal("read upload source: Input/output error", "uploads_err_source_unreadable", { cause: "Input/output error" }),
      "uploads_err_source_unreadable",
      { cause: "Input/output error" },
    ],
    [
      "a segment of a length it does not read",
      refusal("upload segment length must be 1 to 67108864 bytes", "uploads_err_segment_length", { most: "64.0 MiB" }),
      "uploads_err_segment_length",
      { most: "64.0 MiB" },
    ],
    ["a file that ends before its segment", refusal("read upload source: the file ends before the segment", "uploads_err_source_changed"), "uploads_err_source_changed", {}],
  ])("writes the kept refusal of %s in the language it is read in", (_name, error, key, values) => {
    const kept = saidCodeOf(error);
    expect(kept).not.toBeNull();
    for (const locale of ["en", "zh"] as const) {
      const shown = uploadErrorText(locale, kept!);
      expect(shown, locale).toBe(tf(locale, key, values));
      expect(shown, locale).not.toContain("upload source");
    }
    expect(uploadErrorText("zh", kept!)).not.toBe(uploadErrorText("en", kept!));
  });

  it("shows a kept refusal whose key the tables lack by its own message, and a line that is no refusal as it stands", () => {
    expect(uploadErrorText("zh", saidCodeOf(refusal("open upload source: Permission denied", "no_such_text"))!)).toBe("open upload source: Permission denied");
    expect(saidCodeOf(new Error("plain"))).toBeNull();
    expect(uploadErrorText("zh", "said:{")).toBe("said:{");
  });
});
