#include "clients/desktop/src/kept_state/kept_appearance.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace zelk::desktop::kept_state {
namespace {

using nlohmann::json;

// The text at `path` (object keys from the top), found by reading the text only until it comes:
// the kept document holds the whole state, which the start need not read to its end.
class StringAtPath final : public nlohmann::json_sax<json> {
 public:
  explicit StringAtPath(std::vector<std::string> path) : path_(std::move(path)) {}

  std::optional<std::string> found;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& value) override {
    if (!AtPath()) return true;
    found = std::move(value);
    return false;  // the value is in: the rest is not read
  }
  bool start_object(std::size_t) override {
    frames_.push_back({true, ""});
    return true;
  }
  bool key(string_t& name) override {
    frames_.back().key = std::move(name);
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    frames_.push_back({false, ""});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    bool object;
    std::string key;
  };

  bool AtPath() const {
    if (frames_.size() != path_.size()) return false;
    for (size_t i = 0; i < path_.size(); ++i) {
      if (!frames_[i].object || frames_[i].key != path_[i]) return false;
    }
    return true;
  }

  std::vector<std::string> path_;
  std::vector<Frame> frames_;
};

std::optional<std::string> StringAt(std::string_view text, std::vector<std::string> path) {
  StringAtPath reader(std::move(path));
  (void)json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/false);
  return std::move(reader.found);
}

}  // namespace

std::optional<std::string> KeptAppearance(std::string_view kept_document) {
  const auto state = StringAt(kept_document, {"keys", "zelk_desktop_state_v1"});
  if (!state) return std::nullopt;
  auto appearance = StringAt(*state, {"appearance"});
  if (appearance != "light" && appearance != "dark") return std::nullopt;
  return appearance;
}

}  // namespace zelk::desktop::kept_state
