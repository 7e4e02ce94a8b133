// The stored layout of every file, in one place: each segment is cut into 4 data shards and 2
// parity shards (6 shards, each with its own receipt, any 4 of which rebuild the segment).
// Plaintext segments are 4, 8, 16, 32 or 64 MiB; a private segment is stored with its 16-byte
// AES-GCM tag. The chain's keeper takes a stored segment of at most 16 MiB and a file of at
// most 150 segments, so a public file holds at most 150 × 16 MiB = 2,400 MiB and a private
// file, cut at 8 MiB so that its stored segment fits, at most 150 × 8 MiB = 1,200 MiB.
import { MIB } from "../format/sizes";

export const DATA_SHARDS = 4;
export const PARITY_SHARDS = 2;
export const SHARDS_PER_SEGMENT = DATA_SHARDS + PARITY_SHARDS;

export const SEGMENT_SIZE_MIB = [4, 8, 16, 32, 64] as const;
// The segment size of plans and records that name none.
export const DEFAULT_SEGMENT_SIZE = 4 * MIB;
// The largest segment the format knows.
export const FORMAT_MAX_SEGMENT_SIZE = 64 * MIB;
export const SEGMENT_TAG_BYTES = 16;

// The largest stored segment (tag included) the chain accepts, and the most segments a file has.
export const CHAIN_MAX_SEGMENT_SIZE = 16 * MIB;
export const CHAIN_MAX_SEGMENTS = 150;
export const MAX_UPLOAD_BYTES = CHAIN_MAX_SEGMENT_SIZE * CHAIN_MAX_SEGMENTS;
// The largest plaintext segment of a private file: 16 MiB would store 16 MiB + 16 bytes.
export const MAX_PRIVATE_SEGMENT_SIZE = 8 * MIB;
export const MAX_PRIVATE_UPLOAD_BYTES = MAX_PRIVATE_SEGMENT_SIZE * CHAIN_MAX_SEGMENTS;
