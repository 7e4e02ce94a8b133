// What the detail panel shows of the chosen stored file beyond its own record: the replica
// health the gateway reports, the repair tasks the chain holds for it and the availability
// sample the person asked for.

export interface FileHealth {
  // The gateway's status of the file, shown as it comes.
  status: string;
  // Why the chain stopped distributing the file ("" while it is distributed).
  access_reason: string;
  available_shards: number;
  total_shards: number;
  missing_shards: number;
  // The shards the file cannot be rebuilt without (each segment's data shards).
  min_required_shards: number;
}

export interface RepairTask {
  task_id: string;
  segment_id: number;
  shard_index: number;
  status: string;
  reason: string;
  // Wei, as decimal text ("0" when the chain names none).
  reward: string;
}

export interface DasSummary {
  // 0 to 1.
  availability_ratio: number;
  available: number;
  sampled: number;
  // Source name to the number of sampled shards it served.
  available_by_source: Record<string, number>;
  // The sampled shards that could not be fetched, as "seg <segment> / shard <index>".
  unavailable: string[];
}
