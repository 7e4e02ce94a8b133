// The upload queue's records and the storage durations offered, as pages read them.
export type { UploadTask } from "../../uploads/queue/task";
export { durationOptions } from "../../state/defaults";
