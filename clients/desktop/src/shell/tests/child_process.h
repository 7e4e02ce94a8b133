// A program a shell test starts beside zelk_desktop (fakenet, miners), its output in a log
// file; stopped (SIGTERM, then SIGKILL) when the object goes, and killed with the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zelk::desktop::testing {

class Child {
 public:
  // Runs `argv` with `env` added to this process's environment and `input` on its standard
  // input; standard output and error go to `log`.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& log, const std::string& input = "");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  std::string Log() const;
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::filesystem::path log_;
};

// The value of the line of `text` that starts with `name` and a blank, or "" (fakenet prints
// "gateway <url>" and "chain-rpc <url>" once it listens).
std::string Named(const std::string& text, const std::string& name);
// Named(child.Log(), name) once the child has printed it, or "" after `limit`.
std::string WaitNamed(const Child& child, const std::string& name, std::chrono::milliseconds limit);

}  // namespace zelk::desktop::testing
