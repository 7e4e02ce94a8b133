// When the page's process gives memory back.
#pragma once

#include <webkit2/webkit2.h>

namespace zelk::desktop {

// What the page's process holds (its own written memory, as its pressure handler measures it)
// past which it gives memory back, in MB, and how often it looks, in seconds. Idle on the
// overview it holds about 60; a transfer takes it to hundreds, and what the transfer freed
// stays with it afterwards, 25-45 MB of compiled code, caches and free pages its allocator
// keeps, since an idle page asks for nothing that would make it let them go. Past the mark it
// drops its caches and compiled code, asks for a collection and gives its free pages back, each
// time it looks and finds itself above the mark; below it, never. It is never ended for its size.
// What a release cannot free (the page's garbage waits for its collector, which runs as the page
// allocates) keeps the process above the mark after some transfers, and each look then releases
// again at a cost of a few percent of a core: a look every 30 s (WebKit's own pace) still
// releases within a minute of a transfer's end at a third of the cost of a look every 10 s.
inline constexpr unsigned kPageMemoryMarkMb = 72;
inline constexpr double kPagePressurePollSeconds = 30;

// The pressure handler's settings for the page's processes, to hand to the web context as it is
// made (the caller frees them): the strict release from the mark, the conservative one (caches
// alone) a little below it. The handler's thresholds are fractions of its memory limit.
WebKitMemoryPressureSettings* NewPageMemoryPressureSettings();

}  // namespace zelk::desktop
