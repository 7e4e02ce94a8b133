// libcurl's process-wide set-up happens as the program loads, before main and before any
// client exists, and only once; it is never torn down while the process runs. The test binary
// stands in front of libcurl's curl_global_init and curl_global_cleanup to count their calls.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/http/curl_client.h"

namespace {

std::atomic<int> curl_global_inits{0};
std::atomic<int> curl_global_cleanups{0};

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" CURLcode curl_global_init(long flags) {
  curl_global_inits.fetch_add(1);
  static const auto next = Next<CURLcode (*)(long)>("curl_global_init");
  return next(flags);
}

extern "C" void curl_global_cleanup(void) {
  curl_global_cleanups.fetch_add(1);
  static const auto next = Next<void (*)(void)>("curl_global_cleanup");
  next();
}

namespace zelk::http {
namespace {

// In a fresh process (the death test re-runs the binary for this test alone), before any
// client was made, libcurl is already set up; clients made afterwards, from several threads
// at once, set it up no further and never tear it down.
TEST(CurlSetUpTest, LibcurlIsSetUpAtLoadOnceAndNeverTornDown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int at_start = curl_global_inits.load();
        {
          std::vector<std::thread> threads;
          for (int i = 0; i < 4; ++i) {
            threads.emplace_back([] { CurlClient client; });
          }
          for (std::thread& t : threads) t.join();
        }
        const bool ok =
            at_start == 1 && curl_global_inits.load() == 1 && curl_global_cleanups.load() == 0;
        std::_Exit(ok ? 0 : 10 + at_start);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelk::http
