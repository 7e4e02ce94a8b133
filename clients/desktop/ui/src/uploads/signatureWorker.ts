// The uploads' signature worker: a module worker started by signaturePool.ts from the same
// directory as the page's script. It checks miners' receipts and signs upload authorisations off
// the page's thread.
import { type SignatureWorkerScope, serveSignatureRequests } from "./signatureProtocol";

serveSignatureRequests(self as unknown as SignatureWorkerScope);
