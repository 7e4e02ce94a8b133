import { act } from "react";
import { render } from "../../../../test/render";
import type { CleanupGate } from "../../../mining/redeemGate";
import { miningText } from "../../../mining/texts";
import { RedeemDialog, type RedeemDialogProps } from "./RedeemDialog";

const en = (key: string) => miningText("en", key);
const OST = 10n ** 18n;

function props(over: Partial<RedeemDialogProps> = {}): RedeemDialogProps {
  return {
    locale: "en",
    minerAddress: "0x1234567890abcdef1234567890abcdef12345678",
    stakeWei: 600n * OST,
    running: false,
    usedBytes: 0,
    gate: { state: "ready" },
    expired: 0,
    cooldownSeconds: 0,
    busy: false,
    onClose: vi.fn(),
    onGoCleanup: vi.fn(),
    onRecheck: vi.fn(),
    onConfirm: vi.fn(),
    ...over,
  };
}

const buttonNames = (host: HTMLElement) => [...document.querySelectorAll("dialog button")].map((b) => b.textContent);

describe("the redemption dialog", () => {
  afterEach(() => document.body.replaceChildren());

  it.each<{ note: string; over: Partial<RedeemDialogProps>; buttons: string[]; lines: string[] }>([
    { note: "stopped, nothing stored, a ready board", over: {}, buttons: [en("min_redeem_close"), en("min_redeem_continue")], lines: [en("min_redeem_ready")] },
    {
      note: "ready with expired tasks also offers the clean-up",
      over: { expired: 2 },
      buttons: [en("min_redeem_close"), en("min_redeem_go_cleanup"), en("min_redeem_continue")],
      lines: [en("min_redeem_ready"), en("min_redeem_expired_warning").replace("{n}", "2")],
    },
    { note: "a running miner alone asks to check again", over: { running: true }, buttons: [en("min_redeem_close"), en("min_redeem_recheck")], lines: [en("min_redeem_blocked_running")] },
    {
      note: "pending tasks send to the clean-up",
      over: { running: true, usedBytes: 2048, gate: { state: "pending", count: 3 } },
      buttons: [en("min_redeem_close"), en("min_redeem_go_cleanup")],
      lines: [en("min_redeem_blocked_running"), en("min_redeem_blocked").replace("{size}", "2.0 KiB"), en("min_redeem_blocked_tasks").replace("{n}", "3")],
    },
    { note: "a board still loading", over: { gate: { state: "loading" } }, buttons: [en("min_redeem_close"), en("min_redeem_recheck")], lines: [en("min_redeem_checking")] },
    {
      note: "an unreadable board with its reason",
      over: { gate: { state: "unknown", reason: "http 502" } as CleanupGate },
      buttons: [en("min_redeem_close"), en("min_redeem_recheck")],
      lines: [en("min_redeem_tasks_unknown").replace("{reason}", "http 502")],
    },
    { note: "a board cut short", over: { gate: { state: "unknown", reason: "" } }, buttons: [en("min_redeem_close"), en("min_redeem_recheck")], lines: [en("min_redeem_tasks_unknown_plain")] },
  ])("$note", async ({ over, buttons, lines }) => {
    const view = await render(<RedeemDialog {...props(over)} />);
    expect(buttonNames(view.host)).toEqual(buttons);
    const text = document.querySelector("dialog")!.textContent ?? "";
    for (const line of lines) expect(text).toContain(line);
    await view.unmount();
  });

  it.each([
    { seconds: 1_209_600, text: en("min_redeem_after_lock").replace("{days}", "14") },
    { seconds: 86_400, text: "The stake is locked for 1 day: mining, adding stake and registering again are all blocked during that time." },
    { seconds: 1_000_000, text: en("min_redeem_after_lock_generic") },
  ])("a cool-down of $seconds s", async ({ seconds, text }) => {
    const view = await render(<RedeemDialog {...props({ cooldownSeconds: seconds })} />);
    expect(document.querySelector(".redeem-after li")!.textContent).toBe(text);
    await view.unmount();
  });

  it("continues through onConfirm, and is locked while busy", async () => {
    const p = props();
    const view = await render(<RedeemDialog {...p} />);
    const confirm = [...document.querySelectorAll("dialog button")].find((b) => b.textContent === en("min_redeem_continue")) as HTMLButtonElement;
    await act(async () => confirm.click());
    expect(p.onConfirm).toHaveBeenCalledTimes(1);
    await view.rerender(<RedeemDialog {...p} busy />);
    expect(buttonNames(view.host)).toEqual([en("min_redeem_close"), en("min_redeem_pending")]);
    expect([...document.querySelectorAll("dialog button")].every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await view.unmount();
  });
});
