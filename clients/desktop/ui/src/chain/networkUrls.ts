// The built-in chain gateways of the two networks.
export const TESTNET_RPC = "https://testnet.rpc.zelk.network/rpc";
export const MAINNET_RPC = "https://mainnet.rpc.zelk.network/rpc";
// The block explorers of the two networks, where a transaction of a default gateway is shown.
export const TESTNET_EXPLORER_HOST = "testnet.explorer.zelk.network";
export const MAINNET_EXPLORER_HOST = "explorer.zelk.network";
// The governance portal (its report form is at "/#/report").
export const PORTAL_BASE = "https://portal.zelk.network";
