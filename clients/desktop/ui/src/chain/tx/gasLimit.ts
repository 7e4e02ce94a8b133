// The gas limit a transaction of ours asks for unless its caller names another: a file of its own
// so that a payment prompt can show the fee before the signing code has loaded.
export const DEFAULT_GAS_LIMIT = 300_000;
