// A signer of a wallet whose key lives only in the native signer: the transaction builders and
// the upload engine are given one, and never see the key.
export interface TxSigner {
  addressHex: string;
  compressedPublicKey: string;
  signDigest(digest: Uint8Array): Promise<Uint8Array>;
}
