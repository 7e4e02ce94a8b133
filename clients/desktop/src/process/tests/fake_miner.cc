// A stand-in for the miner in the process layer's tests: it takes any arguments (the miner's
// flags included), writes "ready" and a line feed to its standard output once set up, and then
// sleeps until a signal ends it.
//   --ignore-term   ignore SIGTERM (a miner that does not stop when asked)
//   --child         first start one child process, in the same process group, that does the
//                   same (and ignores SIGTERM too when asked to)
#include <signal.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  bool ignore_term = false, child = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ignore-term") == 0) ignore_term = true;
    if (std::strcmp(argv[i], "--child") == 0) child = true;
  }
  if (ignore_term) ::signal(SIGTERM, SIG_IGN);
  if (child) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(STDOUT_FILENO);
      for (;;) ::pause();
    }
  }
  const char ready[] = "ready\n";
  if (::write(STDOUT_FILENO, ready, sizeof ready - 1) < 0) return 1;
  ::close(STDOUT_FILENO);
  for (;;) ::pause();
}
