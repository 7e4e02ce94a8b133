// The receipt checking worker: a module worker started by receiptCheckPool.ts from the same
// directory as the page's script. It recovers the signers of miners' receipts off the page's
// thread.
import { type ReceiptCheckScope, serveReceiptChecks } from "./receiptCheckProtocol";

serveReceiptChecks(self as unknown as ReceiptCheckScope);
