// What the person has typed and picked on the data page, kept by the root so that it survives
// leaving the page (only the current page is mounted): the upload form's files, text and options
// with the chosen agent key, and the values of the deal and share actions. None of it is saved
// across starts; the files are the page's own File objects.
import { durationOptions } from "../../state/defaults";

export interface UploadDraft {
  files: File[];
  text: string;
  access: "private" | "public";
  // Seconds; 0 is permanent.
  duration: number;
  // The agent key chosen to pay, and the wallet it was chosen for.
  agentAddress: string;
  agentOwner: string;
}

export interface DealDraft {
  renewDuration: number;
  topUpAmount: string;
  transferTarget: string;
}

export interface ShareDraft {
  recipient: string;
  fullLink: boolean;
}

export interface DraftState {
  uploadDraft: UploadDraft;
  dealDraft: DealDraft;
  shareDraft: ShareDraft;
}

export function initialDraftState(): DraftState {
  return {
    uploadDraft: { files: [], text: "", access: "private", duration: durationOptions[0]!.seconds, agentAddress: "", agentOwner: "" },
    dealDraft: { renewDuration: 90 * 86_400, topUpAmount: "0.01", transferTarget: "" },
    shareDraft: { recipient: "", fullLink: false },
  };
}
