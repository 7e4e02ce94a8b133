// The waits a window test makes while it uses the program as a person: a line asked again
// until the screen shows what the person waits for.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "clients/desktop/src/shell/tests/app_process.h"

namespace zelk::desktop::testing {

// The answer of `line` once `good` holds for it (the page is still working), else the last one;
// asked again every `every` (a long wait asks seldom: each ask leaves its script and answer in
// the program's memory until WebKit collects them).
std::string AskUntil(AppProcess& app, const std::string& line,
                     const std::function<bool(const std::string&)>& good,
                     std::chrono::milliseconds limit,
                     std::chrono::milliseconds every = std::chrono::milliseconds(500));
// AskUntil for an answer that holds `needle`.
std::string AskUntilHolds(AppProcess& app, const std::string& line, const std::string& needle,
                          std::chrono::milliseconds limit,
                          std::chrono::milliseconds every = std::chrono::milliseconds(500));
// Clicks until the click is "click ok" (the element may still be missing or disabled); the
// last answer.
std::string ClickUntilOk(AppProcess& app, const std::string& target,
                         std::chrono::milliseconds limit);
// The same for an element a person knows by one of several names (a sidebar entry whose name
// carries its badge's title while it has one): each tried in turn.
std::string ClickUntilOk(AppProcess& app, const std::vector<std::string>& targets,
                         std::chrono::milliseconds limit);
// The text of a "read ok" answer, "" for any other answer.
std::string ReadText(const std::string& answer);
// The line after the line `label` in the text of a read answer ("" when there is none): the
// figure a label names.
std::string Figure(const std::string& answer, const std::string& label);
// The first line of the text of a read answer that starts with `prefix` ("" when none does).
std::string LineStarting(const std::string& answer, const std::string& prefix);
// Whether the form's text shows a computed cost ("Estimated cost: <digits>").
bool ShowsCost(const std::string& answer);
// Whether `line` was printed already or comes within `limit` (a dialog's answer and the click
// that opened it come in either order).
bool Printed(AppProcess& app, const std::string& line, std::chrono::milliseconds limit = 30s);
// Runs `command` (a shell command line of the test's own words) to its end; its last line of
// standard output, or "" when it failed.
std::string LastLineOf(const std::string& command);

}  // namespace zelk::desktop::testing
