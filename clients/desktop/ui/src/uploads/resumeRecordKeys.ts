// The local storage key prefix of the upload resume records, named apart from the records'
// readers so that readers of the keys alone (the kept state) load none of them.
export const SESSION_PREFIX = "zelk-upload-session:";
