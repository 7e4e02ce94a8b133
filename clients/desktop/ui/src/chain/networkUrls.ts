// The built-in chain gateways of the two networks.
export const TESTNET_RPC = "https://testnet.rpc.zelk.network/rpc";
export const MAINNET_RPC = "https://mainnet.rpc.zelk.network/rpc";
