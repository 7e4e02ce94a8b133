// A stand-in for `zelk-miner upload-sidecar` in the sidecar manager's tests. It writes what it
// was started with to $HOME/started-<pid>.json ({"args": [...], "env": {...}, "cmdline": the
// text of /proc/self/cmdline}), prints a line holding bytes that are not UTF-8 and then its
// listening line to standard error, and does what $HOME/stub.json says:
//   {"mode": "serve"}     serve -http-listen (the file is read again for every upload): GET /health
//   answers {"ok":true}; POST /v1/upload
//                         wants "Bearer " and OSTREL_UPLOAD_SIDECAR_TOKEN (else 401), waits
//                         "delay_ms", and with "hold_file" appends a line to $HOME/held.log and
//                         waits until that file exists, then answers "status" with "body"
//                         (default: a receipt naming the request's intent_id and this
//                         sidecar's -gateway)
//   {"mode": "unnamed"}   serve as "serve" does, but never print the listening line
//   {"mode": "silent"}    run without listening until killed
//   {"mode": "exit"}      exit at once with status 3
// "exit_after_ms" (with "serve") ends the process that long after the start, as the real
// sidecar's idle exit does.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.h"

extern char** environ;

namespace {

using nlohmann::json;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Flag(const std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* home_env = std::getenv("HOME");
  const std::string home = home_env != nullptr ? home_env : ".";
  json env = json::object();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::string cmdline = ReadAll("/proc/self/cmdline");
  for (char& c : cmdline) c = c == '\0' ? ' ' : c;
  std::ofstream(home + "/started-" + std::to_string(::getpid()) + ".json")
      << json{{"args", args}, {"env", env}, {"cmdline", cmdline}}.dump(
             -1, ' ', false, json::error_handler_t::replace);

  const json script = json::parse(ReadAll(home + "/stub.json"), nullptr, false);
  const std::string mode = script.is_object() ? script.value("mode", "serve") : "serve";
  std::fputs("stub \xff\xfe starting\n", stderr);
  std::fflush(stderr);
  if (mode == "exit") return 3;
  if (mode == "silent") {
    for (;;) ::pause();
  }
  const std::string token = env.value("OSTREL_UPLOAD_SIDECAR_TOKEN", "");
  const std::string gateway = Flag(args, "-gateway");
  zelk::http::Server server([&](zelk::http::ResponseWriter& w, zelk::http::ServerRequest& r) {
    w.header().Set("Content-Type", "application/json");
    if (r.Method() == "GET" && r.Path() == "/health") {
      w.WriteHeader(200);
      (void)w.Write("{\"ok\":true}\n");
      return;
    }
    if (r.Method() == "POST" && r.Path() == "/v1/upload") {
      // Read again for every upload, so one sidecar can answer each case of a test.
      const json now = json::parse(ReadAll(home + "/stub.json"), nullptr, false);
      const json answer_script = now.is_object() ? now : json::object();
      if (token.empty() || r.header().Get("Authorization") != "Bearer " + token) {
        w.WriteHeader(401);
        (void)w.Write(R"({"error":"unauthorized","code":"unauthorized"})");
        return;
      }
      r.LimitBody(uint64_t{128} << 20);
      auto body = r.ReadAllBody();
      const json request = json::parse(body ? *body : "", nullptr, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(answer_script.value("delay_ms", 0)));
      if (const std::string hold = answer_script.value("hold_file", ""); !hold.empty()) {
        std::ofstream(home + "/held.log", std::ios::app) << "held\n";
        while (!std::ifstream(hold)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::string answer;
      if (answer_script.contains("body")) {
        answer = answer_script["body"].get<std::string>();
      } else {
        answer = json{{"path", "p2p-direct"},
                      {"receipt",
                       {{"intent_id", request.is_object() ? request.value("intent_id", "") : ""},
                        {"gateway", gateway},
                        {"request", request}}}}
                     .dump();
      }
      w.WriteHeader(answer_script.value("status", 200));
      (void)w.Write(answer);
      return;
    }
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(404);
    (void)w.Write("404 page not found\n");
  });
  if (!server.Listen(Flag(args, "-http-listen"))) return 4;
  if (mode != "unnamed") {
    std::fprintf(stderr, "upload-sidecar listening on %s\n", server.Address().c_str());
    std::fflush(stderr);
  }
  if (script.is_object() && script.contains("exit_after_ms")) {
    const int ms = script["exit_after_ms"].get<int>();
    std::thread([ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::fflush(nullptr);
      ::_exit(0);
    }).detach();
  }
  (void)server.Serve();
  return 0;
}
