#include "platform/core/json_reader.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace zelk::core {
namespace {

// nlohmann's own DOM builder behind a count of open arrays and objects: the first level
// beyond the limit stops the parse, so the deep part is never built.
template <typename Json>
class DepthLimitedBuilder {
  using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  DepthLimitedBuilder(Json& root, JsonEvents* events)
      : dom_(root, /*allow_exceptions=*/false), events_(events) {}

  bool TooDeep() const { return too_deep_; }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    // An integer literal below -2^63 does not fit 64 bits and is held as a double; those just
    // below round to -2^63 itself, which an int64 reader would take as a valid value. Held
    // as the next double down, they stay out of range.
    if (v == -0x1p63 && s.find_first_of(".eE") == Json::string_t::npos) {
      v = std::nextafter(v, -HUGE_VAL);
    }
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) {
    if (events_) events_->Key(v);
    return dom_.key(v);
  }
  bool start_object(std::size_t n) {
    if (!Open()) return false;
    if (events_) events_->OpenObject();
    return dom_.start_object(n);
  }
  bool end_object() {
    Close();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!Open()) return false;
    if (events_) events_->OpenArray();
    return dom_.start_array(n);
  }
  bool end_array() {
    Close();
    return dom_.end_array();
  }
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
    return dom_.parse_error(position, token, e);
  }

 private:
  bool Open() {
    if (++depth_ > kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }
  void Close() {
    --depth_;
    if (events_) events_->Close();
  }

  DomBuilder dom_;
  JsonEvents* events_;
  size_t depth_ = 0;
  bool too_deep_ = false;
};

template <typename Json>
Result<Json> Read(std::string_view text, size_t max_bytes, JsonEvents* events) {
  if (text.size() > max_bytes) {
    return Fail(Error::OfKind(kJsonTooLarge, "JSON text of " + std::to_string(text.size()) +
                                                 " bytes is over the limit of " +
                                                 std::to_string(max_bytes) + " bytes"));
  }
  Json root;
  DepthLimitedBuilder<Json> builder(root, events);
  if (!Json::sax_parse(text, &builder)) {
    if (builder.TooDeep()) {
      return Fail(Error::OfKind(
          kJsonTooDeep, "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"));
    }
    return Fail(Error::OfKind(kJsonSyntax, "invalid JSON"));
  }
  return root;
}

}  // namespace

Result<nlohmann::ordered_json> ReadJson(std::string_view text, size_t max_bytes,
                                        JsonEvents* events) {
  return Read<nlohmann::ordered_json>(text, max_bytes, events);
}

Result<nlohmann::json> ReadSortedJson(std::string_view text, size_t max_bytes,
                                      JsonEvents* events) {
  return Read<nlohmann::json>(text, max_bytes, events);
}

}  // namespace zelk::core
