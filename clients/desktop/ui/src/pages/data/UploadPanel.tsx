// The upload form as the data page opens it: the form's view wired to the root's upload flow,
// the collections offered narrowed to the chosen agent key's data scope.
import type { UploadFlows } from "../../app/flows/uploads/useUploadFlows";
import { useActions, useAppSelector } from "../../app/store/context";
import { durationOptions } from "../../app/store/uploadTypes";
import { AGENT_KEYS_NEW_TAB, selectLocale, selectedAddress } from "../../app/store/selectors";
import { UploadView } from "./components/UploadView";

export interface UploadPanelProps {
  uploads: UploadFlows;
  collections: ReadonlyArray<{ id: string; name: string }>;
}

export function UploadPanel({ uploads, collections }: UploadPanelProps) {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const address = useAppSelector(selectedAddress);
  const busy = useAppSelector((s) => s.busy);
  const agentScope = uploads.agents.find((a) => a.address === uploads.agentAddress)?.dataScope ?? [];
  return (
    <UploadView
      locale={locale}
      hasWallet={address !== ""}
      files={uploads.form.files}
      uploadForm={uploads.form.uploadForm}
      uploadAccess={uploads.form.access}
      duration={uploads.form.duration}
      presets={durationOptions}
      quote={uploads.quote}
      hold={uploads.hold}
      busy={uploads.preparing ? "upload" : busy}
      text={uploads.form.text}
      collections={agentScope.length > 0 ? collections.filter((c) => agentScope.includes(c.id)) : collections}
      collectionScopeLimited={agentScope.length > 0}
      collectionId={uploads.form.collectionId}
      agents={uploads.agents}
      agentsLoading={uploads.agentsLoading}
      agentAddress={uploads.agentAddress}
      onFiles={(files) => uploads.setForm({ files })}
      onPickNative={uploads.pickFiles}
      onUploadForm={(uploadForm) => uploads.setForm({ uploadForm })}
      onUploadAccess={(access) => uploads.setForm({ access })}
      onDuration={(duration) => uploads.setForm({ duration })}
      onText={(text) => uploads.setForm({ text })}
      onCollection={(collectionId) => uploads.setForm({ collectionId })}
      onAgentAddress={uploads.setAgentAddress}
      onOpenAgentKeys={() => actions.navigate("agentkeys")}
      onCreateAgentKey={() => actions.navigate("agentkeys", AGENT_KEYS_NEW_TAB)}
      onUpload={() => void uploads.start()}
    />
  );
}
