// The agent keys page over given inputs: the key list read by the agent keys flow, its chain
// writes and the token limits' reads, and the view.
import { useMemo } from "react";
import { agentKeyWrites } from "../../app/flows/agentkeys/agentKeyWrites";
import { agentTokenReads } from "../../app/flows/agentkeys/agentTokenReads";
import { useAgentKeyList } from "../../app/flows/agentkeys/useAgentKeyList";
import type { AgentKeyServices } from "../../app/services/agentKeyServices";
import { AgentKeysView, type AgentKeysViewProps } from "./components/AgentKeysView";

export type AgentKeysScreenProps = Omit<AgentKeysViewProps, "list" | "writes" | "tokenReads"> & {
  services: AgentKeyServices;
  // The chain's EVM endpoint the token limits read.
  evmRpc: string;
};

export function AgentKeysScreen({ evmRpc, ...props }: AgentKeysScreenProps) {
  const list = useAgentKeyList(props.api, props.wallet?.address ?? "", props.locale);
  const services = props.services;
  const writes = useMemo(() => agentKeyWrites(props.api, services), [props.api, services]);
  const tokenReads = useMemo(() => agentTokenReads(props.api, evmRpc), [props.api, evmRpc]);
  return <AgentKeysView {...props} list={list} writes={writes} tokenReads={tokenReads} />;
}
