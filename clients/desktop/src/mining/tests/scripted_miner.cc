// A stand-in for the miner in the mining control's tests. It reads one line from standard
// input (the key), writes it to $HOME/stdin-<pid>.txt, and then does what $HOME/mode says:
//   run            print "running", then sleep until a signal ends it
//   ignore-term    the same, ignoring SIGTERM
//   exit <code>    print "exiting <code>" and exit with that status
//   bad-utf8       print a line holding bytes that are not UTF-8, then "after the bad line",
//                  then sleep until a signal ends it
//   lines <n>      print "line 1" to "line <n>", then sleep until a signal ends it
//   status         serve GET /status on its -addr, answering each request with what
//                  $HOME/status.json holds at that moment, until a signal ends it
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The port of "-addr host:port" among the arguments, or 0.
int ListenPort(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) != "-addr") continue;
    const std::string addr = argv[i + 1];
    const size_t colon = addr.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(addr.c_str() + colon + 1);
  }
  return 0;
}

// Answers every connection on 127.0.0.1:`port` with the status file's text.
int ServeStatus(const std::string& base, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    std::printf("cannot listen on %d\n", port);
    return 3;
  }
  std::printf("serving status on %d\n", port);
  std::fflush(stdout);
  for (;;) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    char request[4096];
    (void)::recv(c, request, sizeof request, 0);
    std::ifstream in(base + "/status.json");
    std::stringstream body;
    body << in.rdbuf();
    const std::string text = body.str();
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
    (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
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
  if (mode == "status") return ServeStatus(base, ListenPort(argc, argv));
  if (mode == "lines") {
    for (int i = 1; i <= code; ++i) std::printf("line %d\n", i);
    std::fflush(stdout);
    for (;;) ::pause();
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
