// How the page's processes' C allocator gives freed memory back.
#pragma once

namespace zelk::desktop {

// The environment variable through which glibc takes its allocator's settings at a process's
// start.
inline constexpr char kAllocatorTunablesVariable[] = "GLIBC_TUNABLES";

// The settings the page's processes start with: this program's own (a fixed 1 MiB mmap
// threshold) and the default trim threshold held fixed. With glibc's defaults each freed large
// block raised both thresholds (the trim threshold to twice the block), so after the page had
// drawn and freed a few large buffers its heap kept 5-8 MiB free at its top that no one used.
inline constexpr char kPageAllocatorTunables[] =
    "glibc.malloc.mmap_threshold=1048576:glibc.malloc.trim_threshold=131072";

// Sets the variable for the page's processes, which inherit it with the rest of the environment,
// as every later child does (this process read it at its start and keeps its own settings); a
// value the person set stands. Call it once, first thing at start, before WebKit starts any
// process and before any other thread runs.
void ChoosePageAllocatorTunables();

}  // namespace zelk::desktop
