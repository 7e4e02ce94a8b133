/*
 * Turns a control line into a PageAction, the action into the JSON request for the page script,
 * and the script's JSON answer back into one answer line. ParsePageAction picks the verb and hands
 * the remaining text to ParseFields, which consumes it field by field through NextField and
 * LastField. Parsing keeps no state between calls: progress is held in the string view that
 * NextField shortens. Malformed input comes back as an error result.
 */
#include "clients/desktop/src/shell/control_lines.h"

#include <nlohmann/json.hpp>

#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop {
namespace {

using nlohmann::json;

// Reads the field `s` starts with (after blanks), leaving `s` after it: a JSON string when it
// starts with a double quote, else a bare word up to the next blank. Nothing at the end.
core::Result<std::optional<std::string>> NextField(std::string_view& s) {
  // Only the space character counts as a blank here; a tab becomes part of a bare word.
  size_t start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    s = {};
    return std::optional<std::string>();
  }
  s.remove_prefix(start);
  if (s.front() != '"') {
    // The last word has no blank after it, so find gives npos and the minimum turns that into the
    // view's length.
    size_t end = std::min(s.find(' '), s.size());
    std::string word(s.substr(0, end));
    s.remove_prefix(end);
    return std::optional<std::string>(std::move(word));
  }
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // Skips the escaped character, so in "a\"b" the middle quote does not end the field; the
      // JSON reader does the actual unescaping.
      ++i;
    } else if (s[i] == '"') {
      core::Result<json> read = core::ReadSortedJson(s.substr(0, i + 1));
      if (!read || !read->is_string()) break;
      const json& v = *read;
      s.remove_prefix(i + 1);
      // Without this check "a"b would pass as two fields, a and b.
      if (!s.empty() && s.front() != ' ') {
        return core::Fail(core::Error::New("a quoted field must be followed by a blank"));
      }
      return std::optional<std::string>(v.get<std::string>());
    }
  }
  return core::Fail(core::Error::New("unterminated or invalid quoted field"));
}

// The last field: a quoted one alone, or the bare rest of the line.
core::Result<std::optional<std::string>> LastField(std::string_view s) {
  // The view is a copy, so the caller's position does not move. A bare rest keeps its inner and
  // trailing blanks.
  size_t start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::optional<std::string>();
  s.remove_prefix(start);
  if (s.front() != '"') return std::optional<std::string>(std::string(s));
  ASSIGN_OR_RETURN(std::optional<std::string> field, NextField(s));
  if (s.find_first_not_of(' ') != std::string_view::npos) {
    return core::Fail(core::Error::New("text after the last quoted field"));
  }
  return field;
}

core::Result<PageAction> ParseFields(std::string verb, std::string_view rest) {
  PageAction action;
  action.verb = std::move(verb);
  // The order of reads is the grammar: each NextField call moves rest on to the following field.
  ASSIGN_OR_RETURN(std::optional<std::string> role, NextField(rest));
  if (!role || role->empty()) return core::Fail(core::Error::New("missing role"));
  action.role = *role;
  std::optional<std::string> name;
  if (action.verb == "type") {
    // A bare name ends at the first blank: "type textbox Full name Ann" gives the name Full and
    // the text "name Ann". An empty quoted text is accepted, since only an absent one is an error.
    ASSIGN_OR_RETURN(name, NextField(rest));
    ASSIGN_OR_RETURN(std::optional<std::string> text, LastField(rest));
    if (!text) return core::Fail(core::Error::New("missing text"));
    action.text = *text;
  } else if (size_t start = rest.find_first_not_of(' ');
             start != std::string_view::npos && rest[start] == '"') {
    // A quoted name may be followed by the element it is inside of: in <role> <name>.
    ASSIGN_OR_RETURN(name, NextField(rest));
    // When nothing follows the name, find_first_not_of gives npos; clamping it to the size yields
    // an empty view instead of an out-of-range substr.
    std::string_view after = rest.substr(std::min(rest.find_first_not_of(' '), rest.size()));
    if (after.starts_with("in ")) {
      after.remove_prefix(3);
      ASSIGN_OR_RETURN(std::optional<std::string> within_role, NextField(after));
      if (!within_role || within_role->empty()) {
        return core::Fail(core::Error::New("missing role after in"));
      }
      ASSIGN_OR_RETURN(std::optional<std::string> within_name, LastField(after));
      if (!within_name) return core::Fail(core::Error::New("missing name after in"));
      action.within_role = *within_role;
      action.within_name = *within_name;
    } else if (!after.empty()) {
      return core::Fail(core::Error::New("text after the last quoted field"));
    }
  } else {
    // A bare name swallows the whole rest, including any "in": "click button Save in dialog Edit"
    // looks for an element named "Save in dialog Edit".
    ASSIGN_OR_RETURN(name, LastField(rest));
  }
  if (!name) return core::Fail(core::Error::New("missing name"));
  action.name = *name;
  return action;
}

}  // namespace

std::optional<core::Result<PageAction>> ParsePageAction(std::string_view line) {
  for (std::string_view verb : {"click", "type", "read"}) {
    if (line == verb) return core::Result<PageAction>(core::Fail(core::Error::New("missing role")));
    // The blank is required so that a longer word such as "clicked" is not taken for the verb and
    // yields nothing rather than an error.
    if (line.starts_with(verb) && line.size() > verb.size() && line[verb.size()] == ' ') {
      return ParseFields(std::string(verb), line.substr(verb.size() + 1));
    }
  }
  return std::nullopt;
}

core::Result<std::vector<std::filesystem::path>> ParseChosenPaths(std::string_view words) {
  std::vector<std::filesystem::path> paths;
  for (;;) {
    // Paths have no bare-rest form, so one containing blanks must be quoted. Running out of fields
    // ends the loop, and an empty line gives an empty list.
    ASSIGN_OR_RETURN(std::optional<std::string> path, NextField(words));
    if (!path) return paths;
    if (path->empty()) return core::Fail(core::Error::New("empty path"));
    paths.emplace_back(*path);
  }
}

std::string PageActionRequest(const PageAction& action, long wait_ms) {
  json request = {{"verb", action.verb},
                  {"role", action.role},
                  {"name", action.name},
                  {"text", action.text},
                  {"wait_ms", wait_ms}};
  // ParseFields refuses an empty role after "in", so an empty within_role reliably means that no
  // surrounding element was named.
  if (!action.within_role.empty()) {
    request["within"] = {{"role", action.within_role}, {"name", action.within_name}};
  }
  return request.dump();
}

std::string PageAnswerLine(const PageAction& action, std::string_view answer) {
  // An answer that cannot be parsed becomes a JSON null, which fails the object check below and
  // gives the error line.
  json a = core::ReadSortedJson(answer).value_or(json());
  if (!a.is_object() || !a.contains("outcome") || !a["outcome"].is_string()) {
    return action.verb + " error the page gave no answer";
  }
  const std::string outcome = a["outcome"].get<std::string>();
  if (outcome == "ok") {
    if (action.verb != "read") return action.verb + " ok";
    // Dumping as JSON escapes line breaks, which keeps the answer on one line; the replace handler
    // substitutes invalid UTF-8 where dump would otherwise throw.
    return "read ok " + json(a.value("text", "")).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  const auto quoted = [](const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  // The outcome is copied as the script worded it, for example: click ambiguous button "Save" in
  // dialog "Edit" count=2.
  std::string line = action.verb + " " + outcome + " " + action.role + " " + quoted(action.name);
  if (!action.within_role.empty()) {
    line += " in " + action.within_role + " " + quoted(action.within_name);
  }
  if (outcome == "ambiguous") line += " count=" + std::to_string(a.value("count", 0));
  if (outcome == "covered") line += " by=" + a.value("by", std::string("?"));
  return line;
}

}  // namespace zelk::desktop
