// What a signature the gate guards does, in the words the person reads (the caller's language):
// the action and its facts (amount, recipient, what it stores or grants). With the
// transaction's gas limit the prompt also states the most its network fee can be; a summary
// whose fee is known otherwise carries it among its facts.
export interface PaymentFact {
  label: string;
  value: string;
  mono?: boolean;
}

export interface PaymentSummary {
  action: string;
  facts: readonly PaymentFact[];
  gasLimit?: number;
}
