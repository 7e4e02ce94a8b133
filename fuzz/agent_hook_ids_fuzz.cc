// Feeds outside text to the identifier readers of the storage keeper's agent key hooks: the
// hex ids of intents and shares, and session auth ids. Neither may crash; an accepted id must
// print back as the lower-case form of the text it was read from.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/hex.h"
#include "x/storage/keeper/service/agent_hooks/hook_ids.h"
#include "x/storage/types/records/all_zero.h"

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace sk = zelk::storage::keeper;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = sk::parseHash32Hex(text)) {
    if (zelk::core::HexEncode(*id) != Lower(text)) std::abort();
  }
  if (auto session = sk::parseSessionAuthID(text)) {
    if (zelk::storage::AllZero(*session)) std::abort();
    const std::string printed = sk::SessionAuthID(*session);
    if (!text.starts_with(sk::kSessionAuthPrefix) || printed != Lower(text)) std::abort();
  }
  return 0;
}
