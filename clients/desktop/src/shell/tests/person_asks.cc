/*
 * Repeats a line to the program until its answer is good or the time runs out, and takes answers
 * apart. Figure and LineStarting unwrap an answer through ReadText, so a failed read reaches them
 * as empty text, while ShowsCost searches the raw answer. The waits return the last answer instead
 * of failing, which leaves the caller to check it.
 */
#include "clients/desktop/src/shell/tests/person_asks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

namespace zelk::desktop::testing {

std::string AskUntil(AppProcess& app, const std::string& line,
                     const std::function<bool(const std::string&)>& good,
                     std::chrono::milliseconds limit, std::chrono::milliseconds every) {
  std::string last;
  // The limit is checked only between asks, so a slow ask can overrun it, and a zero limit returns
  // "" without asking.
  for (auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(every)) {
    last = app.Ask(line);
    if (good(last)) break;
  }
  return last;
}

std::string AskUntilHolds(AppProcess& app, const std::string& line, const std::string& needle,
                          std::chrono::milliseconds limit, std::chrono::milliseconds every) {
  return AskUntil(
      app, line, [&](const std::string& a) { return a.find(needle) != std::string::npos; }, limit,
      every);
}

std::string ClickUntilOk(AppProcess& app, const std::string& target,
                         std::chrono::milliseconds limit) {
  return ClickUntilOk(app, std::vector<std::string>{target}, limit);
}

std::string ClickUntilOk(AppProcess& app, const std::vector<std::string>& targets,
                         std::chrono::milliseconds limit) {
  std::string last;
  for (auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(500ms)) {
    for (const std::string& target : targets) {
      // Returning at the first success keeps a later name from being clicked too. After a timeout
      // the answer belongs to the last name tried.
      if ((last = app.Ask("click " + target)) == "click ok") return last;
    }
  }
  return last;
}

std::string ReadText(const std::string& answer) {
  if (!answer.starts_with("read ok ")) return "";
  nlohmann::json text = nlohmann::json::parse(answer.substr(8), nullptr, false);
  return text.is_string() ? text.get<std::string>() : "";
}

std::string Figure(const std::string& answer, const std::string& label) {
  // The added line ends let a label match only as a whole line, even the first. For "Balance\n12
  // ZELK" and the label "Balance", `at` is 0 and `from` is 9, which gives "12 ZELK". A label on
  // the last line gives "".
  const std::string text = "\n" + ReadText(answer) + "\n";
  const size_t at = text.find("\n" + label + "\n");
  if (at == std::string::npos) return "";
  const size_t from = at + label.size() + 2;
  return text.substr(from, text.find('\n', from) - from);
}

std::string LineStarting(const std::string& answer, const std::string& prefix) {
  const std::string text = "\n" + ReadText(answer);
  const size_t at = text.find("\n" + prefix);
  if (at == std::string::npos) return "";
  // On the last line find returns npos; the length is then still huge and substr stops at the end
  // of the text.
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

bool ShowsCost(const std::string& answer) {
  const std::string label = "Estimated cost: ";
  const size_t at = answer.find(label);
  // The cast matters because isdigit is undefined for negative char values, which bytes of UTF-8
  // text can be.
  return at != std::string::npos && at + label.size() < answer.size() &&
         std::isdigit(static_cast<unsigned char>(answer[at + label.size()]));
}

bool Printed(AppProcess& app, const std::string& line, std::chrono::milliseconds limit) {
  return std::ranges::find(app.Lines(), line) != app.Lines().end() ||
         app.WaitFor(line, limit).has_value();
}

std::string LastLineOf(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // A non-zero exit status discards whatever was printed.
  if (::pclose(p) != 0) return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // The line ends at the back are gone by now, so "a\nb\n\n" gives "b" and not an empty last line.
  const size_t nl = out.rfind('\n');
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

}  // namespace zelk::desktop::testing
