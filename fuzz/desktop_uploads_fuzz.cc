// Feeds outside bytes to the desktop upload side's readers: the upload sidecar's answer to a
// shard (its status in the first two bytes, the body after them) and the file name the page
// gives a new bundle. None may crash; an answer is always an object with a boolean "ok", and
// a failure carries text "error" and "code"; a bundle name is never empty, at most 120 bytes,
// and holds only ASCII letters, digits, "-", "." and "_".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clients/desktop/src/uploads/bundle_name.h"
#include "clients/desktop/src/uploads/sidecar_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk::desktop::uploads;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const int status = size >= 2 ? (data[0] << 8 | data[1]) % 600 : 200;
  nlohmann::json answer = SidecarAnswer(status, size >= 2 ? text.substr(2) : text);
  if (!answer.is_object() || !answer["ok"].is_boolean()) std::abort();
  if (answer["ok"] == false &&
      (!answer["error"].is_string() || !answer["code"].is_string() || answer["status"] != status)) {
    std::abort();
  }
  if (answer["ok"] == true && (!answer["receipt"].is_object() || !answer["path"].is_string())) {
    std::abort();
  }
  (void)answer.dump();

  const std::string name = CleanBundleFileName(text);
  if (name.empty() || name.size() > kBundleNameChars) std::abort();
  for (char c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    if (!kept) std::abort();
  }
  return 0;
}
