// The refusal of a payment authorisation: the person cancelled the PIN prompt, or the approval
// is not the one of the write about to be signed. Nothing was signed.
export class PaymentAuthCancelled extends Error {
  readonly code = "pay_auth_cancelled";
  constructor(message: string) {
    super(message);
    this.name = "PaymentAuthCancelled";
  }
}

// The approval was given, but is no longer the one of the write about to be signed when that
// write starts (another approval came between, or its time ran out): the write fails, where a
// cancelled prompt leaves the person's confirmation open.
export class PaymentApprovalLapsed extends PaymentAuthCancelled {
  constructor(message: string) {
    super(message);
    this.name = "PaymentApprovalLapsed";
  }
}
