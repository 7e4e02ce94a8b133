// The upload form with an empty file picked, as a person sees it: it says at the file list that
// an empty file cannot be stored and keeps Upload disabled until the file is removed.
import { act } from "react";
import { durationOptions } from "../../../app/store/uploadTypes";
import { t, tf } from "../../../texts/translate";
import { allByRole, byRole } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import { UploadView, type UploadViewProps } from "./UploadView";

function props(files: File[], onFiles: (files: File[]) => void): UploadViewProps {
  const nothing = () => {};
  return {
    locale: "en",
    hasWallet: true,
    files,
    uploadForm: "separate",
    uploadAccess: "private",
    duration: durationOptions[0]!.seconds,
    presets: durationOptions,
    quote: null,
    busy: "",
    text: "",
    collections: [],
    collectionScopeLimited: false,
    collectionId: "",
    agents: [{ address: "0xa9e9", name: "Uploads", allowance: null }],
    agentsLoading: false,
    agentAddress: "0xa9e9",
    onFiles,
    onPickNative: null,
    onUploadForm: nothing,
    onUploadAccess: nothing,
    onDuration: nothing,
    onText: nothing,
    onCollection: nothing,
    onAgentAddress: nothing,
    onOpenAgentKeys: nothing,
    onCreateAgentKey: nothing,
    onUpload: nothing,
  };
}

describe("an empty file in the upload form", () => {
  it.each([
    { name: "an empty file alone", files: [new File([], "файл.txt")], refused: "файл.txt" },
    { name: "an empty file beside a full one", files: [new File(["notes"], "notes.md"), new File([], "empty.bin")], refused: "empty.bin" },
    { name: "full files only", files: [new File(["notes"], "notes.md")], refused: null },
  ])("$name", async ({ files, refused }) => {
    let picked = files;
    const view = await render(<UploadView {...props(picked, (next) => (picked = next))} />);
    const upload = byRole(view.host, "button", t("en", "up_start")) as HTMLButtonElement;
    const alerts = allByRole(view.host, "alert").map((a) => a.textContent);
    if (refused === null) {
      expect(upload.disabled).toBe(false);
      expect(alerts).toEqual([]);
    } else {
      expect(upload.disabled).toBe(true);
      expect(alerts).toEqual([tf("en", "up_err_empty_files", { names: refused })]);
      // Removed, the rest may go.
      await act(async () => byRole(view.host, "button", `${t("en", "up_remove_file")} ${refused}`).click());
      expect(picked.map((f) => f.name)).toEqual(files.filter((f) => f.size > 0).map((f) => f.name));
    }
    await view.unmount();
  });
});
