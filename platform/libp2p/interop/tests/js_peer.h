// The js-libp2p peer of testing/oracles/libp2p (peer.mjs) as a child process: commands go
// to its standard input as JSON lines, answers come back one line each.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zelk::libp2p::testing {

// Owns the child process and our ends of its two pipes. Start forks and reads the greeting, Call
// sends one line and waits for one, and the destructor closes the input and reaps the child. It
// can be moved but not copied, so one object at a time is responsible for the process. It has no
// lock: callers must not overlap.
class JsPeer {
 public:
  // Starts the peer (with peer.mjs's arguments, such as "kad") and reads its greeting; nullopt
  // when node or the packages are missing.
  static std::optional<JsPeer> Start(const std::vector<std::string>& args = {}) {
    // Without the variable the script is looked for under the current directory.
    const char* root = std::getenv("ZELK_SOURCE_DIR");
    const std::string script =
        std::string(root != nullptr ? root : ".") + "/testing/oracles/libp2p/run_peer.sh";
    // Named from the child's side: in carries our commands to it, out brings its answers back.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // If the child kept its copy of the write end, it would never see the end of its input after
      // we close ours.
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv = {const_cast<char*>("bash"), const_cast<char*>(script.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv("/bin/bash", argv.data());
      // Reached only when execv failed. _exit leaves out the exit handlers and the stdio buffers
      // copied from the parent.
      _exit(127);
    }
    close(in[0]);
    // While we held this write end ourselves, reading would not report the end of output after the
    // child is gone.
    close(out[1]);
    // From here on the object owns the pid and both pipe ends, so the early returns below clean up
    // through its destructor.
    JsPeer peer(pid, in[1], out[0]);
    auto hello = peer.ReadLine(std::chrono::seconds(120));
    if (!hello) return std::nullopt;
    // With the last argument false a parse error gives a discarded value instead of an exception.
    auto j = nlohmann::json::parse(*hello, nullptr, false);
    if (j.is_discarded() || !j.contains("id")) return std::nullopt;
    peer.id_ = j["id"];
    for (const auto& a : j["addrs"]) peer.addrs_.push_back(a);
    return peer;
  }

  JsPeer(JsPeer&& o) noexcept
      : pid_(o.pid_), in_(o.in_), out_(o.out_), buf_(std::move(o.buf_)), id_(o.id_),
        addrs_(o.addrs_) {
    // The source gives up the pid and the descriptors, so its destructor closes nothing and waits
    // for no process.
    o.pid_ = -1;
    o.in_ = o.out_ = -1;
  }
  ~JsPeer() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      // Closing its input ends the peer; one that hangs is stopped.
      for (int i = 0; i < 50; ++i) {
        // 50 tries 100 ms apart give the peer about 5 seconds. Clearing pid_ once it is reaped
        // keeps the kill below from hitting a number the system may have given to another process.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        usleep(100000);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) close(out_);
  }

  const std::string& id() const { return id_; }
  // Listen addresses with the trailing /p2p/<id>.
  const std::vector<std::string>& addrs() const { return addrs_; }

  // Failures to write, to read and to parse come back as an object with "ok" false and an "error"
  // text, so callers test the same field whatever went wrong.
  nlohmann::json Call(const nlohmann::json& command,
                      std::chrono::seconds timeout = std::chrono::seconds(60)) {
    // dump() without indentation escapes newlines inside strings, so a command is exactly one
    // line.
    const std::string line = command.dump() + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return {{"ok", false}, {"error", "write to the js peer failed"}};
    }
    auto answer = ReadLine(timeout);
    if (!answer) return {{"ok", false}, {"error", "no answer from the js peer"}};
    auto j = nlohmann::json::parse(*answer, nullptr, false);
    if (j.is_discarded()) return {{"ok", false}, {"error", "bad answer: " + *answer}};
    return j;
  }

 private:
  JsPeer(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}

  // Bytes after the first newline stay in buf_ for the next call, so lines that arrive together
  // are not lost.
  std::optional<std::string> ReadLine(std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        // Log lines of the peer's libraries do not start with "{".
        if (!line.empty() && line[0] == '{') return line;
        continue;
      }
      // The time left is worked out anew each round, so log lines that keep coming do not extend
      // the timeout.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_;
  int in_, out_;
  std::string buf_;
  std::string id_;
  std::vector<std::string> addrs_;
};

}  // namespace zelk::libp2p::testing
