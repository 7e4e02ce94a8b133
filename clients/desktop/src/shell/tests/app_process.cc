#include "clients/desktop/src/shell/tests/app_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "clients/desktop/src/process/proc_list.h"
#include "clients/desktop/src/process/proc_stat.h"

namespace zelk::desktop::testing {
namespace {

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t Spawn(const std::filesystem::path& data_home, const std::map<std::string, std::string>& env,
            std::vector<std::string> args, int* in, int* out,
            const std::filesystem::path& program = {}) {
  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
  if (in != nullptr && ::pipe2(to_child, O_CLOEXEC) != 0) return -1;
  if (out != nullptr && ::pipe2(from_child, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> argv = {program.empty() ? std::string(ZELK_DESKTOP_BIN) : program.string()};
  for (auto& a : args) argv.push_back(a);
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos) all[std::string(kv.substr(0, eq))] = kv.substr(eq + 1);
  }
  all["XDG_DATA_HOME"] = data_home.string();
  // The miners a program starts keep their volume locks under HOME and ProgramData: each test's
  // own, so that a test's miner (or one a killed program left) never stands in another's way.
  std::error_code ec;
  std::filesystem::create_directories(data_home / "home", ec);
  std::filesystem::create_directories(data_home / "programdata", ec);
  all["HOME"] = (data_home / "home").string();
  all["ProgramData"] = (data_home / "programdata").string();
  all["ZELK_DESKTOP_TEST"] = "1";
  // The program's own limit only ends one a test has lost (the test kills its program anyway);
  // its 60 s default would end a test that is merely slow under load, unless the test sets one.
  all["ZELK_DESKTOP_TIMEOUT_MS"] = "600000";
  for (auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envp;
  for (auto& [k, v] : all) envp.push_back(k + "=" + v);
  auto cargv = CStrings(argv);
  auto cenv = CStrings(envp);
  pid_t pid = ::fork();
  if (pid == 0) {
    // A test that ends early takes the program with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (in != nullptr) ::dup2(to_child[0], STDIN_FILENO);
    if (out != nullptr) ::dup2(from_child[1], STDOUT_FILENO);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  if (in != nullptr) {
    ::close(to_child[0]);
    *in = to_child[1];
  }
  if (out != nullptr) {
    ::close(from_child[1]);
    *out = from_child[0];
  }
  return pid;
}

std::optional<int> Reap(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

AppProcess::AppProcess(const std::filesystem::path& data_home,
                       std::map<std::string, std::string> env, std::vector<std::string> args,
                       const std::filesystem::path& program) {
  // A line sent to a program that has ended fails instead of ending the whole test binary.
  ::signal(SIGPIPE, SIG_IGN);
  pid_ = Spawn(data_home, env, std::move(args), &in_, &out_, program);
}

AppProcess::~AppProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    (void)Reap(pid_, 10s);
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

void AppProcess::Send(const std::string& line) {
  std::string text = line + "\n";
  // A program that has ended makes this fail; the following wait then reports it.
  (void)!::write(in_, text.data(), text.size());
}

size_t AppProcess::UnreadInput() const {
  int unread = 0;
  if (::ioctl(in_, FIONREAD, &unread) != 0) return 0;
  return static_cast<size_t>(unread);
}

std::string AppProcess::Ask(const std::string& line, std::chrono::milliseconds limit) {
  Send(line);
  return WaitFor(line.substr(0, line.find(' ')) + " ", limit, /*prefix=*/true).value_or("");
}

std::optional<std::string> AppProcess::WaitFor(const std::string& want,
                                               std::chrono::milliseconds limit, bool prefix) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    size_t nl;
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      lines_.push_back(line);
      if (line == want || (prefix && line.starts_with(want))) return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

std::optional<int> AppProcess::WaitExit(std::chrono::milliseconds limit) {
  auto status = Reap(pid_, limit);
  if (status) exited_ = true;
  return status;
}

std::optional<int> RunSecondStart(const std::filesystem::path& data_home,
                                  std::vector<std::string> args, std::chrono::milliseconds limit) {
  pid_t pid = Spawn(data_home, {}, std::move(args), nullptr, nullptr);
  auto status = Reap(pid, limit);
  if (!status) {
    ::kill(pid, SIGKILL);
    (void)Reap(pid, 10s);
  }
  return status;
}

TempHome::TempHome(const std::string& name) {
  path_ = std::filesystem::path(ZELK_TEST_TMP) / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempHome::~TempHome() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A process may end while it is looked at: its /proc files then fail to open or to read, and
// it is left out.
std::set<int> Descendants(int pid) {
  std::set<int> out;
  std::vector<int> frontier = {pid};
  while (!frontier.empty()) {
    const int parent = frontier.back();
    frontier.pop_back();
    for (int candidate : process::ListPids()) {
      auto stat = process::ReadProcStat(candidate);
      if (stat && stat->ppid == parent && out.insert(candidate).second) {
        frontier.push_back(candidate);
      }
    }
  }
  return out;
}

std::vector<int> DescendantsNamed(int pid, const std::string& comm) {
  std::vector<int> out;
  for (int child : Descendants(pid)) {
    auto stat = process::ReadProcStat(child);
    if (stat && stat->comm == comm) out.push_back(child);
  }
  return out;
}

}  // namespace zelk::desktop::testing
