// A stand-in for the miner in the mining control's tests. It reads one line from standard
// input (the key), writes it to $HOME/stdin-<pid>.txt, and then does what $HOME/mode says:
//   run            print "running", then sleep until a signal ends it
//   ignore-term    the same, ignoring SIGTERM
//   exit <code>    print "exiting <code>" and exit with that status
//   bad-utf8       print a line holding bytes that are not UTF-8, then "after the bad line",
//                  then sleep until a signal ends it
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main() {
  std::string key;
  std::getline(std::cin, key);
  const char* home = std::getenv("HOME");
  const std::string base = home != nullptr ? home : ".";
  std::ofstream(base + "/stdin-" + std::to_string(::getpid()) + ".txt") << key;
  std::ifstream mode_file(base + "/mode");
  std::string mode;
  int code = 0;
  mode_file >> mode >> code;
  if (mode == "exit") {
    std::printf("exiting %d\n", code);
    std::fflush(stdout);
    return code;
  }
  if (mode == "ignore-term") ::signal(SIGTERM, SIG_IGN);
  if (mode == "bad-utf8") {
    std::fputs("before \xff\xfe bytes\r\n", stdout);
    std::fflush(stdout);
    std::fputs("after the bad line\n", stdout);
    std::fflush(stdout);
  } else {
    std::printf("running\n");
    std::fflush(stdout);
  }
  for (;;) ::pause();
}
