// zelk_desktop started by a test, driven through its test-mode control lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelk::desktop::testing {

using namespace std::chrono_literals;

// How long a test waits for the program's first start: WebKit's first start on a loaded machine
// can be slow.
constexpr auto kStart = 90s;

class AppProcess {
 public:
  // Starts the program with test mode on and `env` added; its data under `data_home`.
  // `program`, when given, is run in its place with the same environment and pipes (a script
  // that starts the program).
  AppProcess(const std::filesystem::path& data_home, std::map<std::string, std::string> env,
             std::vector<std::string> args = {}, const std::filesystem::path& program = {});
  // Kills the program if it still runs.
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  void Send(const std::string& line);
  // Bytes sent that the program has not read from its standard input yet.
  size_t UnreadInput() const;
  // Sends `line` and waits for the next status line starting with its first word and a blank
  // (its answer, for the lines that act on the page); "" when none came within `limit`.
  std::string Ask(const std::string& line, std::chrono::milliseconds limit = 60s);
  // Reads status lines until one equals (or, with `prefix`, starts with) `want`; that line,
  // or nothing when the program ended or `limit` passed first. Every line read is kept.
  std::optional<std::string> WaitFor(const std::string& want, std::chrono::milliseconds limit,
                                     bool prefix = false);
  // Waits for the program to end; its exit status, or nothing after `limit`.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);
  // Whether WaitExit has seen the program end.
  bool Exited() const { return exited_; }
  const std::vector<std::string>& Lines() const { return lines_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  bool exited_ = false;
};

// Runs the program once more (a second start) with `args` and waits for it to end.
std::optional<int> RunSecondStart(const std::filesystem::path& data_home,
                                  std::vector<std::string> args, std::chrono::milliseconds limit);

// A fresh folder under the build's test folder, removed by the destructor.
class TempHome {
 public:
  explicit TempHome(const std::string& name);
  ~TempHome();
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path DataDir() const { return path_ / "network.zelk.desktop"; }

 private:
  std::filesystem::path path_;
};

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);

// Every process below `pid` (children, theirs, and so on), from /proc; and those of them whose
// name (/proc's comm, at most 15 characters) is `comm`.
std::set<int> Descendants(int pid);
std::vector<int> DescendantsNamed(int pid, const std::string& comm);

// Why the longest window tests (the walkthroughs, the sidecar's byte-for-byte transfer) do not
// run under ThreadSanitizer. JavaScriptCore's garbage collector stops the main thread with a
// signal (SIGUSR1) to scan its stack, and the main thread waits for the collector to let it into
// the heap again; under ThreadSanitizer the signal can stay pending, blocked on the main thread,
// so both wait for ever and the window freezes (at a random point: in every run of these tests'
// uploads, and in three days of seven without them; never in the ordinary build or under
// AddressSanitizer, which run them). The shorter window tests have held under it. The sanitizer
// sees no code of ours in this: JavaScriptCore is a library we do not build.
inline constexpr char kWindowFreezesUnderThreadSanitizer[] =
    "JavaScriptCore's collector and the main thread can wait for each other for ever under "
    "ThreadSanitizer (its stop signal stays pending on the main thread)";

}  // namespace zelk::desktop::testing
