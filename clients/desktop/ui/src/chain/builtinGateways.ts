// The gateways the interface knows without asking anyone: the configured one, and on the test
// network the operator's two further gateways.
import { TESTNET_RPC } from "./networkUrls";
import { hostOf } from "./gatewayUrl";

export const TESTNET_GATEWAY_SECONDARY = "https://testnet2.rpc.zelk.network/rpc";
export const TESTNET_GATEWAY_CN = "https://testnet-cn.rpc.zelk.network:8443/rpc";

export function builtinGatewayUrls(configured: string): string[] {
  const host = hostOf(configured);
  if (host !== "" && host === hostOf(TESTNET_RPC)) return [configured, TESTNET_GATEWAY_SECONDARY, TESTNET_GATEWAY_CN];
  return [configured];
}
