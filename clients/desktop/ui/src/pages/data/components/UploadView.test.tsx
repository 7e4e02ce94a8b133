// The upload form as a person fills it: the text limit to the byte, the text section gone for
// files sent one by one, the custom day count that must be a whole number of days in range,
// files dropped twice kept once, and the start button's spinner while a start is prepared.
import { act } from "react";
import { allByRole, byRole, typeInto } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import { durationOptions } from "../../../state/defaults";
import { t } from "../../../texts/translate";
import { UploadView, type UploadViewProps } from "./UploadView";

const AGENT = "0x9999999999999999999999999999999999999999";

function props(patch: Partial<UploadViewProps> = {}): UploadViewProps & { calls: string[]; durations: number[]; picked: File[][] } {
  const calls: string[] = [];
  const durations: number[] = [];
  const picked: File[][] = [];
  return {
    calls,
    durations,
    picked,
    files: [],
    locale: "en",
    hasWallet: true,
    uploadForm: "bundle",
    uploadAccess: "private",
    duration: durationOptions[0]!.seconds,
    presets: durationOptions,
    quote: "1000000000000000",
    busy: "",
    text: "",
    collections: [],
    collectionScopeLimited: false,
    collectionId: "",
    agents: [{ address: AGENT, name: "Uploader", allowance: null }],
    agentsLoading: false,
    agentAddress: AGENT,
    onFiles: (f) => void picked.push(f),
    onPickNative: null,
    onUploadForm: (f) => calls.push(`form ${f}`),
    onUploadAccess: (a) => calls.push(`access ${a}`),
    onDuration: (d) => void durations.push(d),
    onText: (text) => calls.push(`text ${text.length}`),
    onCollection: (id) => calls.push(`collection ${id}`),
    onAgentAddress: (a) => calls.push(`agent ${a}`),
    onOpenAgentKeys: () => calls.push("agent keys"),
    onCreateAgentKey: () => calls.push("new agent key"),
    onUpload: () => calls.push("upload"),
    ...patch,
  };
}

const start = (host: HTMLElement) => byRole(host, "button", t("en", "up_start")) as HTMLButtonElement;
const file = (name: string, size: number) => new File([new Uint8Array(size)], name);

describe("the upload form", () => {
  it.each([
    ["exactly the limit of 131,072 bytes is accepted", 131_072, false],
    ["one byte more is refused and marked", 131_073, true],
  ])("a text of %s", async (_name, bytes, over) => {
    // Two-byte characters, so that the limit is counted in bytes, not characters.
    const text = "é".repeat(Math.floor(bytes / 2)) + "a".repeat(bytes % 2);
    expect(new TextEncoder().encode(text).length).toBe(bytes);
    const view = await render(<UploadView {...props({ text })} />);
    expect(start(view.host).disabled).toBe(over);
    expect(view.host.textContent?.includes("over the limit")).toBe(over);
    await view.unmount();
  });

  it("two files sent one by one hide the text section; bundling them shows it again", async () => {
    const two = [file("a.txt", 3), file("b.txt", 4)];
    const p = props({ files: two, uploadForm: "separate", text: "" });
    const view = await render(<UploadView {...p} />);
    expect(allByRole(view.host, "textbox", "Description (optional)")).toEqual([]);
    await act(async () => byRole(view.host, "button", t("en", "up_form_bundle")).click());
    expect(p.calls).toContain("form bundle");
    await view.rerender(<UploadView {...p} uploadForm="bundle" />);
    expect(byRole(view.host, "textbox", "Description (optional)")).toBeTruthy();
    await view.unmount();
  });

  it.each([
    ["0", false],
    ["13141", false],
    ["1.5", false],
    ["", false],
    ["13140", true],
  ])("a custom day count of %j: valid %s", async (days, valid) => {
    const p = props({ text: "a note" });
    const view = await render(<UploadView {...p} />);
    const select = byRole(view.host, "combobox", t("en", "up_duration")) as unknown as HTMLSelectElement;
    await act(async () => {
      select.value = "custom";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(p.durations).toEqual([30 * 86_400]);
    await typeInto(view.host.querySelector("input[type=number]"), days);
    expect(start(view.host).disabled).toBe(!valid);
    expect(p.durations).toEqual(valid ? [30 * 86_400, 1_135_296_000] : [30 * 86_400]);
    expect(view.host.querySelector("input[type=number]")?.classList.contains("input-error")).toBe(!valid);
    await view.unmount();
  });

  it("a custom duration kept while the page was away shows its own day count", async () => {
    const view = await render(<UploadView {...props({ duration: 45 * 86_400, text: "x" })} />);
    expect((view.host.querySelector("input[type=number]") as HTMLInputElement).value).toBe("45");
    expect(start(view.host).disabled).toBe(false);
    await view.unmount();
  });

  it("a file dropped twice is kept once; the same name of another size is added", async () => {
    const p = props();
    const view = await render(<UploadView {...p} />);
    const drop = async (files: File[]) => {
      const zone = byRole(view.host, "button", new RegExp(t("en", "up_pick_title")));
      await act(async () => {
        const ev = new Event("drop", { bubbles: true, cancelable: true });
        Object.defineProperty(ev, "dataTransfer", { value: { files } });
        zone.dispatchEvent(ev);
      });
    };
    const one = file("notes.md", 10);
    await drop([one]);
    expect(p.picked.at(-1)!.map((f) => f.name)).toEqual(["notes.md"]);
    await view.rerender(<UploadView {...p} files={[one]} />);
    await act(async () => {
      const zone = view.host.querySelector(".drop-zone")!;
      const ev = new Event("drop", { bubbles: true, cancelable: true });
      Object.defineProperty(ev, "dataTransfer", { value: { files: [file("notes.md", 10), file("notes.md", 11)] } });
      zone.dispatchEvent(ev);
    });
    expect(p.picked.at(-1)!.map((f) => `${f.name}:${f.size}`)).toEqual(["notes.md:10", "notes.md:11"]);
    await view.unmount();
  });

  it("nothing to send, no agent key or a start being prepared keep the button off; a start being prepared spins", async () => {
    const view = await render(<UploadView {...props()} />);
    expect(start(view.host).disabled).toBe(true);
    await view.rerender(<UploadView {...props({ text: "hello", agentAddress: "" })} />);
    expect(start(view.host).disabled).toBe(true);
    await view.rerender(<UploadView {...props({ text: "hello", busy: "upload" })} />);
    expect(start(view.host).disabled).toBe(true);
    expect(start(view.host).querySelector(".spin")).not.toBeNull();
    const p = props({ text: "hello" });
    await view.rerender(<UploadView {...p} />);
    expect(start(view.host).querySelector(".spin")).toBeNull();
    await act(async () => start(view.host).click());
    expect(p.calls).toEqual(["upload"]);
    await view.unmount();
  });
});
