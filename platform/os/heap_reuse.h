// Large allocations kept in the heap for reuse. The C library hands out blocks of over about
// 128 KiB (a threshold that grows as such blocks are freed) as fresh mappings and gives them back
// on free: a server that takes many large bodies at once (the miner's uploads, 8 at a time, each
// an 11 MB body and an 8 MB shard) then maps, faults in page by page and unmaps tens of
// megabytes per request, on every thread at once. That serialises on the process's memory map
// and stopped the intake far below the disk's rate. Kept in the heap, freed blocks are reused
// by the next request with their pages already in place. The heap would keep what it grew to
// at the busiest moment: a long-running server gives the free part back now and then with
// ReturnFreeHeap, between bursts, at a cost of a page fault per page when the next burst comes.
// All threads share the one main heap: the C library gives back the free top of another arena
// (it keeps one per busy thread, up to eight per core) only on a free past the trim threshold,
// never on request, so each arena would stay at its own busiest size.
#pragma once

#include <cstddef>

namespace zelk::os {

// Blocks below this are taken from the heap (the C library's limit for the setting).
inline constexpr size_t kHeapBlockLimit = size_t{32} << 20;
// Free memory at the heap's top past this is given back to the system.
inline constexpr size_t kHeapKeep = size_t{512} << 20;

// Sets the process's allocator so (once, at start-up, before the threads start); false where
// the C library has no such settings.
bool ReuseLargeAllocations();

// Gives the heap's free pages back to the system, in every arena and below the top of each
// (blocks in use stay where they are); false where the C library cannot or gave nothing back.
bool ReturnFreeHeap();

}  // namespace zelk::os
