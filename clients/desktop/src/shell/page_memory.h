// When the page's process gives memory back.
#pragma once

#include <webkit2/webkit2.h>

namespace zelk::desktop {

// What the page's process holds (its own written memory, as its pressure handler measures it) past
// which it gives memory back, in MB, and how often it looks, in seconds. Idle on the overview it
// holds 56-65; a transfer takes it to hundreds, and what the transfer freed stays with it
// afterwards, compiled code, caches and free pages its allocator keeps, since an idle page asks for
// nothing that would make it let them go. Past the mark it drops its caches and compiled code, asks
// for a collection and gives its free pages back, each time it looks and finds itself above the
// mark; below it, never. It is never ended for its size. A release brings the idle overview down to
// about 51, so the mark sits a little above what idle holds: a minute after an upload the process
// held 71-75 MiB with the mark here against 72-98 with it at 72, at the same processor time, and
// idle alone stays below it. What a release cannot free (the page's garbage waits for its
// collector, which runs as the page allocates; pages of its allocator that a few live objects hold)
// keeps the process above the mark after some transfers, and each look then releases again at a
// cost of a few percent of a core: a look every 30 s (WebKit's own pace) still releases within a
// minute of a transfer's end at a third of the cost of a look every 10 s.
inline constexpr unsigned kPageMemoryMarkMb = 64;
inline constexpr double kPagePressurePollSeconds = 30;

// The pressure handler's settings for the page's processes, to hand to the web context as it is
// made (the caller frees them): the strict release from the mark, the conservative one (caches
// alone) a little below it. The handler's thresholds are fractions of its memory limit.
WebKitMemoryPressureSettings* NewPageMemoryPressureSettings();

}  // namespace zelk::desktop
