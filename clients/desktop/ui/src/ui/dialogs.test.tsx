import { act, useState } from "react";
import { render } from "../../test/render";
import { t } from "../texts/translate";
import { ConfirmDialog } from "./ConfirmDialog";
import { ModalDialog } from "./ModalDialog";
import { OpDialog } from "./OpDialog";
import type { OpFlow, OpPhase } from "./opFlow";

// The webview sends "cancel" for Escape; a backdrop click is a press and a release
// on the scrim (the dialog element itself) outside the card.
const escape = (dialog: Element) =>
  act(async () => {
    dialog.dispatchEvent(new Event("cancel", { cancelable: true }));
  });
const pointer = (el: Element, type: "pointerdown" | "pointerup") =>
  act(async () => {
    el.dispatchEvent(new MouseEvent(type, { bubbles: true }));
  });
const backdropClick = async (dialog: Element) => {
  await pointer(dialog, "pointerdown");
  await pointer(dialog, "pointerup");
};
const isOpen = (host: HTMLElement) => host.querySelector("dialog")?.hasAttribute("open") ?? false;

describe("ModalDialog", () => {
  it.each([
    { name: "Escape closes a dismissible dialog", dismissible: true, act: escape, closes: true },
    { name: "Escape leaves an undismissible dialog open", dismissible: false, act: escape, closes: false },
    { name: "a backdrop click closes a dismissible dialog", dismissible: true, act: backdropClick, closes: true },
    { name: "a backdrop click leaves an undismissible dialog open", dismissible: false, act: backdropClick, closes: false },
  ])("$name", async ({ dismissible, act: doIt, closes }) => {
    const onClose = vi.fn();
    const view = await render(
      <ModalDialog titleId="t" dismissible={dismissible} onClose={onClose}>
        <div className="modal-card">
          <h1 id="t">Title</h1>
        </div>
      </ModalDialog>,
    );
    const dialog = view.host.querySelector("dialog") as HTMLDialogElement;
    expect(dialog.getAttribute("closedby")).toBe(dismissible ? "any" : "none");
    expect(dialog.getAttribute("aria-labelledby")).toBe("t");
    await doIt(dialog);
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    expect(isOpen(view.host)).toBe(!closes);
    await view.unmount();
  });

  it("a press inside the card that ends outside it does not close", async () => {
    const onClose = vi.fn();
    const view = await render(
      <ModalDialog titleId="t" onClose={onClose}>
        <div className="modal-card">
          <h1 id="t">Title</h1>
        </div>
      </ModalDialog>,
    );
    const dialog = view.host.querySelector("dialog") as HTMLDialogElement;
    await pointer(view.host.querySelector("h1") as Element, "pointerdown");
    await pointer(dialog, "pointerup");
    expect(onClose).not.toHaveBeenCalled();
    await view.unmount();
  });

  function Opener({ removeOpener }: { removeOpener?: boolean }) {
    const [open, setOpen] = useState(false);
    const [opener, setOpener] = useState(true);
    return (
      <>
        {opener && (
          <button id="opener" onClick={() => setOpen(true)}>
            open
          </button>
        )}
        {open && (
          <ModalDialog titleId="t" onClose={() => setOpen(false)}>
            <div className="modal-card">
              <h1 id="t">Title</h1>
              <button id="inside" onClick={() => removeOpener && setOpener(false)}>
                inside
              </button>
            </div>
          </ModalDialog>
        )}
      </>
    );
  }

  it("gives the focus back to the element that had it", async () => {
    const view = await render(<Opener />);
    const opener = view.host.querySelector("#opener") as HTMLButtonElement;
    opener.focus();
    await act(async () => opener.click());
    (view.host.querySelector("#inside") as HTMLElement).focus();
    await escape(view.host.querySelector("dialog") as Element);
    expect(view.host.querySelector("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    await view.unmount();
  });

  it("leaves the focus alone when that element has left the document", async () => {
    const view = await render(<Opener removeOpener />);
    const opener = view.host.querySelector("#opener") as HTMLButtonElement;
    opener.focus();
    await act(async () => opener.click());
    await act(async () => (view.host.querySelector("#inside") as HTMLElement).click());
    expect(opener.isConnected).toBe(false);
    await escape(view.host.querySelector("dialog") as Element);
    expect(view.host.querySelector("dialog")).toBeNull();
    expect(document.activeElement).not.toBe(opener);
    await view.unmount();
  });
});

describe("ConfirmDialog", () => {
  const props = { title: "Delete?", cancelLabel: "Cancel", confirmLabel: "Delete", busyLabel: "Deleting" };

  it("while busy ignores Escape and backdrop clicks and disables both buttons", async () => {
    const onCancel = vi.fn();
    const view = await render(<ConfirmDialog {...props} busy onCancel={onCancel} onConfirm={() => {}} />);
    const dialog = view.host.querySelector("dialog") as HTMLDialogElement;
    await escape(dialog);
    await backdropClick(dialog);
    expect(onCancel).not.toHaveBeenCalled();
    const buttons = Array.from(view.host.querySelectorAll("button"));
    expect(buttons.map((b) => b.disabled)).toEqual([true, true]);
    expect(buttons[1]?.textContent).toBe("Deleting");
    expect(buttons[1]?.querySelector(".spin")).not.toBeNull();
    await view.unmount();
  });

  it.each([
    { destructive: true, focus: "Cancel", confirmClass: "danger-button" },
    { destructive: false, focus: "Delete", confirmClass: "primary-button" },
  ])("destructive $destructive starts the focus on $focus", async ({ destructive, focus, confirmClass }) => {
    const onCancel = vi.fn();
    const view = await render(<ConfirmDialog {...props} destructive={destructive} onCancel={onCancel} onConfirm={() => {}} />);
    expect(document.activeElement?.textContent).toBe(focus);
    expect(view.host.querySelectorAll("button")[1]?.className).toBe(confirmClass);
    await escape(view.host.querySelector("dialog") as Element);
    expect(onCancel).toHaveBeenCalledTimes(1);
    await view.unmount();
  });
});

describe("OpDialog", () => {
  const flow = (phase: OpPhase, extra: Partial<OpFlow> = {}): OpFlow => ({
    phase,
    title: "Send",
    steps: [
      { id: "context", label: "Context" },
      { id: "sign", label: "Sign" },
      { id: "readback", label: "Read back" },
    ],
    current: "sign",
    message: "Sent",
    ...extra,
  });

  it.each([
    { phase: "running" as const, closes: false },
    { phase: "queued" as const, closes: false },
    { phase: "failed" as const, closes: true },
    { phase: "done" as const, closes: true },
    { phase: "confirm" as const, closes: true },
  ])("in phase $phase Escape and backdrop clicks close it: $closes", async ({ phase, closes }) => {
    const onClose = vi.fn();
    const view = await render(<OpDialog flow={flow(phase, { onClose })} locale="en" />);
    const dialog = view.host.querySelector("dialog") as HTMLDialogElement;
    await backdropClick(dialog);
    if (!closes) await escape(dialog);
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    await view.unmount();
  });

  it("draws the steps before the current one done, the current one active, the rest pending", async () => {
    const onCancel = vi.fn();
    const view = await render(<OpDialog flow={flow("running", { onCancel })} locale="en" />);
    const steps = Array.from(view.host.querySelectorAll(".flow-step")).map((li) => li.className);
    expect(steps).toEqual(["flow-step done", "flow-step active", "flow-step"]);
    expect(view.host.textContent).toContain(t("en", "ak_flow_running_note"));
    const cancel = view.host.querySelector("button") as HTMLButtonElement;
    expect(cancel.textContent).toBe(t("en", "upload_cancel"));
    await act(async () => cancel.click());
    expect(onCancel).toHaveBeenCalledTimes(1);
    await view.unmount();
  });

  it("marks the result card and shows nothing without a flow", async () => {
    const failed = await render(<OpDialog flow={flow("failed")} locale="en" />);
    expect(failed.host.querySelector(".modal-card")?.className).toBe("modal-card modal-result");
    expect(failed.host.querySelector("button")?.textContent).toBe(t("en", "wallet_dialog_close"));
    await failed.unmount();
    const none = await render(<OpDialog flow={null} locale="en" />);
    expect(none.host.innerHTML).toBe("");
    await none.unmount();
  });
});
