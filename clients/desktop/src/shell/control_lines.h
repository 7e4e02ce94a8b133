// Test mode's control lines that act on the page as a person would, and their answer lines.
//
//   click <role> <name>          clicks the one shown element of that role and name
//   click <role> "<name>" in <role> <name>
//                                the same among the elements inside the shown element of the
//                                second role and name (read takes the same form)
//   type <role> <name> <text>    makes <text> the whole value of that field (a select's option
//                                of that text is chosen)
//   read <role> <name>           prints what the screen shows there
//   choose-files [<path> ...]    answers the next file dialog (a native command's, or the
//                                page's own file input's) with these paths (none: as
//                                cancelled) instead of showing it
//
// A field is a bare word (no blank, not starting with a double quote) or a JSON string in
// double quotes (for names, texts and paths with blanks). The last field of click, read and
// type (the name, the name, the text) may also be the bare rest of the line.
//
// Answer lines, one per control line, in the order of the lines:
//   click ok | type ok | read ok <JSON string of the text shown>
//   <verb> not found <role> <JSON name>   (each of these with " in <role> <JSON name>" when the
//                                          line named the element around)
//   <verb> ambiguous <role> <JSON name> count=<n>
//   <verb> disabled <role> <JSON name>
//   click covered <role> <JSON name> by=<element seen at its middle>
//   type not typeable <role> <JSON name>  |  type no option <role> <JSON name>
//   <verb> error <message>               (a malformed line, or the page could not be asked)
//   choose-files ok <n>, then "chooser answered <n>" when a dialog takes the paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace zelk::desktop {

struct PageAction {
  std::string verb;  // "click", "type" or "read"
  std::string role;
  std::string name;
  std::string text;  // "type" only
  // The element the one acted on is inside of ("" when the line names none).
  std::string within_role = "";
  std::string within_name = "";
};

// Nothing when `line` is not a click, type or read line; an error when it is one but malformed.
std::optional<core::Result<PageAction>> ParsePageAction(std::string_view line);

// The paths of a "choose-files" line (the words after the verb).
core::Result<std::vector<std::filesystem::path>> ParseChosenPaths(std::string_view words);

// The page script's request: the action, and how long to wait for its element.
std::string PageActionRequest(const PageAction& action, long wait_ms);

// The answer line of `action` for the page script's answer (its JSON text).
std::string PageAnswerLine(const PageAction& action, std::string_view answer);

}  // namespace zelk::desktop
