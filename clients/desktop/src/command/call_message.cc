/*
 * Turns the text of a call into a CallMessage and turns results and errors into answer text. While
 * the JSON reader parses, DuplicateFinder watches its events, since the finished value no longer
 * shows that a key was repeated. A repeat inside `args` still parses, so a caller has to ask
 * DuplicateMemberRefusal before it uses the arguments.
 */
#include "clients/desktop/src/command/call_message.h"

#include <unordered_set>
#include <vector>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/command/said_error.h"
#include "platform/core/json_reader.h"

namespace zelk::desktop {
namespace {

// Follows the reader's events and notes the first member key that an object repeats, with
// where it lies: in the call object itself (depth 0), or inside its "args".
class DuplicateFinder : public core::JsonEvents {
 public:
  void OpenObject() override { frames_.emplace_back().is_object = true; }
  // Arrays get a frame as well, so that Close stays balanced and the depth that Note reads is
  // right.
  void OpenArray() override { frames_.emplace_back(); }
  void Close() override {
    if (!frames_.empty()) frames_.pop_back();
  }
  void Key(std::string_view key) override {
    if (frames_.empty() || !frames_.back().is_object) return;
    Frame& frame = frames_.back();
    frame.key = std::string(key);
    // Only the first repeat is noted; later ones leave its place and names as they are.
    if (!frame.keys.insert(frame.key).second && !found_) Note(frame.key);
  }

  bool InCallObject() const { return found_ && top_level_; }
  std::optional<CallMessage::Duplicate> InArgs() const {
    if (!found_ || top_level_) return std::nullopt;
    return duplicate_;
  }

 private:
  struct Frame {
    bool is_object = false;
    std::unordered_set<std::string> keys;
    std::string key;  // the member being read
  };

  void Note(const std::string& member) {
    found_ = true;
    if (frames_.size() == 1) {
      top_level_ = true;
      return;
    }
    // Only members under "args" matter beyond the call object; a repeat elsewhere (inside
    // "cmd", which is no object) cannot happen.
    if (frames_[0].key != "args") {
      // A repeat under some other top-level member makes the whole call unreadable, just like a
      // repeated "cmd".
      top_level_ = true;
      return;
    }
    // With {"args": {"n": 1, "n": 2}} two frames are open and both names are "n". With {"args":
    // {"file": {"a": 1, "a": 2}}} there are three, so the argument is "file" and the member "a".
    duplicate_.arg = frames_.size() == 2 ? member : frames_[1].key;
    duplicate_.member = member;
  }

  std::vector<Frame> frames_;
  bool found_ = false;
  bool top_level_ = false;
  CallMessage::Duplicate duplicate_;
};

}  // namespace

std::optional<CallMessage> ParseCallMessage(std::string_view text) {
  DuplicateFinder finder;
  core::Result<nlohmann::json> read = core::ReadSortedJson(text, kMaxCallMessageBytes, &finder);
  if (!read || !read->is_object() || finder.InCallObject()) return std::nullopt;
  nlohmann::json& call = *read;
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return std::nullopt;
  CallMessage out;
  out.cmd = cmd->get<std::string>();
  auto args = call.find("args");
  // The kind of "args" is not checked here; for a null or an array the argument readers report
  // their key as missing.
  out.args = args == call.end() ? nlohmann::json::object() : std::move(*args);
  out.duplicate = finder.InArgs();
  return out;
}

std::optional<std::string> DuplicateMemberRefusal(const CallMessage& call) {
  if (!call.duplicate) return std::nullopt;
  return ArgumentError(call.cmd, call.duplicate->arg,
                       "duplicate field `" + call.duplicate->member + "`")
      .Text();
}

std::string DumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string OkAnswer(nlohmann::ordered_json value) {
  // The ordered type keeps members in insertion order, where plain nlohmann::json would sort them.
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["ok"] = std::move(value);
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string ErrorAnswer(std::string_view text) { return DumpJson({{"error", std::string(text)}}); }

std::string ErrorAnswer(const core::Error& error) {
  std::optional<nlohmann::json> said = SaidOf(error);
  if (!said) return ErrorAnswer(error.Text());
  return DumpJson({{"error", error.Text()}, {"text", *said}});
}

}  // namespace zelk::desktop
