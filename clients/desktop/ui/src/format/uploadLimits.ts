// The bounds of one upload: segments of at most the chain's largest segment size,
// and at most 150 of them, so one file holds at most 150 × 64 MiB = 9,600 MiB.

import { MIB } from "./sizes";

export const CHAIN_MAX_SEGMENT_SIZE = 64 * MIB;
export const CHAIN_MAX_SEGMENTS = 150;
export const MAX_UPLOAD_BYTES = CHAIN_MAX_SEGMENT_SIZE * CHAIN_MAX_SEGMENTS;
