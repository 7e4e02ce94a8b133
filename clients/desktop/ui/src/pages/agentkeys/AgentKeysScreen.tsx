// The agent keys page over given inputs: the key list read by the agent keys flow, and the view.
import { useAgentKeyList } from "../../app/flows/agentkeys/useAgentKeyList";
import { AgentKeysView, type AgentKeysViewProps } from "./components/AgentKeysView";

export type AgentKeysScreenProps = Omit<AgentKeysViewProps, "list">;

export function AgentKeysScreen(props: AgentKeysScreenProps) {
  const list = useAgentKeyList(props.api, props.wallet?.address ?? "", props.locale);
  return <AgentKeysView {...props} list={list} />;
}
