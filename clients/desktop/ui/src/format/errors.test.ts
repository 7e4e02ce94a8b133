import { describe, expect, it } from "vitest";
import { networkError, timeoutError } from "../chain/http/apiError";
import { describeError, exitBlockerText, friendlySendError, uploadErrorText, uploadStatusLabel } from "./errors";
import { t } from "../texts/translate";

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
  ])("$name", ({ error, fallback, want }) => {
    expect(describeError(error, "en", fallback)).toBe(want);
  });

  it("speaks the locale", () => {
    expect(describeError(new Error("keyring_unavailable"), "zh")).toBe(t("zh", "err_keyring_unavailable"));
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
    expect(uploadStatusLabel("en", "needs_source")).toBe(t("en", "upload_status_needs_source"));
  });
});
