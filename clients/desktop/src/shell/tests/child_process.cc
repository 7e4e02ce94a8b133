/*
 * Starts a program with its own input and log file, and reads named values back out of that log.
 * The constructor forks and hands over the input; the destructor stops and reaps the process.
 * WaitNamed polls Log() through Named until the value shows or time runs out.
 */
#include "clients/desktop/src/shell/tests/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace zelk::desktop::testing {

using namespace std::chrono_literals;

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& log, const std::string& input)
    : log_(log) {
  int in[2] = {-1, -1};
  // Close-on-exec keeps these ends out of the new program, while the copies dup2 makes stay open.
  // Otherwise the program would hold a write end of its own input and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  std::vector<std::string> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    std::string name(kv.substr(0, kv.find('=')));
    // Inherited variables that env also names are left out, so the program sees env's value alone.
    if (!env.contains(name)) envp.emplace_back(kv);
  }
  for (const auto& [k, v] : env) envp.push_back(k + "=" + v);
  // These point into args and envp, so neither may change before execve.
  std::vector<char*> cargv, cenv;
  std::vector<std::string> args = argv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envp) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
}

Child::~Child() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 500 tries 10 ms apart give the program about five seconds before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string Child::Log() const {
  std::ifstream in(log_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Named(const std::string& text, const std::string& name) {
  size_t at = text.starts_with(name + " ") ? 0 : text.find("\n" + name + " ");
  if (at == std::string::npos) return "";
  if (at > 0) ++at;
  const size_t end = text.find('\n', at);
  // A line still lacking its newline gives "", so a half-written value is not returned. For
  // "gateway" in "x\ngateway abc\n", at is 2 and end is 13, hence substr(10, 3), which is "abc".
  return end == std::string::npos ? ""
                                  : text.substr(at + name.size() + 1, end - at - name.size() - 1);
}

std::string WaitNamed(const Child& child, const std::string& name,
                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string value = Named(child.Log(), name);
    if (!value.empty() || std::chrono::steady_clock::now() >= deadline) return value;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace zelk::desktop::testing
