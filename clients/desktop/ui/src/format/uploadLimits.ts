// The bounds of one upload to the chain: the chain's keeper stores segments of at most 16 MiB
// (a private segment counting its 16-byte tag) and at most 150 of them, so a public file holds
// at most 150 × 16 MiB = 2,400 MiB and a private file, cut at 8 MiB so that its stored segment
// fits, at most 150 × 8 MiB = 1,200 MiB.

import { MIB } from "./sizes";

export const CHAIN_MAX_SEGMENT_SIZE = 16 * MIB;
export const CHAIN_MAX_SEGMENTS = 150;
export const MAX_UPLOAD_BYTES = CHAIN_MAX_SEGMENT_SIZE * CHAIN_MAX_SEGMENTS;
// The largest plaintext segment of a private file: 16 MiB would store 16 MiB + 16 bytes.
export const MAX_PRIVATE_SEGMENT_SIZE = 8 * MIB;
export const MAX_PRIVATE_UPLOAD_BYTES = MAX_PRIVATE_SEGMENT_SIZE * CHAIN_MAX_SEGMENTS;
