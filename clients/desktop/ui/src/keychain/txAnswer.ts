// The chain's verdict in a broadcast answer. A transaction the chain refused is a failure that
// carries the chain's own code and text, so a caller never stores or shows what the chain did
// not take.
import { chainRefusal } from "../keys/shares";
import type { Fault, TxKind } from "../lib/fault";

export class ChainRefusal extends Error {
  readonly fault: Fault;
  constructor(
    message: string,
    readonly code: number,
    readonly chainText: string,
    what: TxKind,
  ) {
    super(message);
    this.name = "ChainRefusal";
    this.fault = { id: "tx_failed", values: { what, code, log: chainText } };
  }
}

// Gives the answer back when the chain accepted it; else fails with "<what> failed (code <n>)"
// and the chain's text after a colon.
export function requireAccepted<T>(answer: T, what: TxKind): T {
  const refusal = chainRefusal(answer);
  if (refusal) throw new ChainRefusal(`${what} failed (code ${refusal.code})${refusal.text ? `: ${refusal.text}` : ""}`, refusal.code, refusal.text, what);
  return answer;
}

export function txHashOf(answer: unknown): string {
  const top = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const inner = top.tx_response !== null && typeof top.tx_response === "object" ? (top.tx_response as Record<string, unknown>) : top;
  const hash = inner.txhash ?? inner.tx_hash ?? top.txhash ?? top.tx_hash ?? top.hash;
  return typeof hash === "string" ? hash : "";
}
