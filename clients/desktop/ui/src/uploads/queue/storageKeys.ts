// The local storage keys of the upload queue's task document and of its backups (the backup key,
// and that key with "_" and a digest of the copied text), named apart from the store so that
// readers of the keys alone (the kept state) load no store.
export const QUEUE_STORAGE_KEY = "zelk_desktop_upload_queue_v1";
export const QUEUE_BACKUP_STORAGE_KEY = `${QUEUE_STORAGE_KEY}_backup`;
