// Which sanitizer the program was built with (scripts/sanitize). Tests that measure what a
// sanitizer changes (the allocator's behaviour, the threads a process runs) ask here to skip,
// saying why; nothing else should.
#pragma once

namespace zelk::core {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

inline constexpr bool kAnySanitizer = kAddressSanitizer || kThreadSanitizer;

}  // namespace zelk::core
