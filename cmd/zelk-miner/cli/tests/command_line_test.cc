// The choice of mode and its exit status, with recording stand-ins for the modes.
#include "cmd/zelk-miner/cli/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmd/zelk-miner/cli/tests/captured_io.h"
#include "cmd/zelk-miner/cli/version.h"
#include "testing/vectors/vector_file.h"

namespace zelk::miner {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;

// The stored text that takes the place of "<usage>" in the expected standard error.
std::string GoUsage() { return vectors::SourceText("testing/vectors/flag/zelk_miner_usage.txt"); }

// Records which mode ran and with what; each mode answers as configured.
struct Recorder {
  // Stays empty when the command line ends without calling a mode, as for help, version and parse
  // errors.
  std::string mode;  // "", "upload-sidecar", "query" or "daemon"
  std::vector<std::string> sidecar_args;
  QueryRequest query;
  Config config;
  // When unset, both entries return success.
  std::optional<std::string> fail;  // the sidecar's or the query's error text
  int daemon_status = 0;

  // The entries capture `this`, so the recorder must outlive them. `start_up` is left empty, which
  // means there is nothing to start.
  ModeEntries Modes() {
    ModeEntries m;
    m.upload_sidecar = [this](std::span<const std::string> args, const ProgramIo&) -> core::Status {
      mode = "upload-sidecar";
      // A span owns nothing, so the strings are copied to outlast the call.
      sidecar_args.assign(args.begin(), args.end());
      if (fail) return core::Fail(*fail);
      return {};
    };
    m.query = [this](const QueryRequest& q, const ProgramIo&) -> core::Status {
      mode = "query";
      query = q;
      if (fail) return core::Fail(*fail);
      return {};
    };
    m.daemon = [this](const Config& c, const ProgramIo&) {
      mode = "daemon";
      config = c;
      return daemon_status;
    };
    return m;
  }
};

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::optional<std::string> fail;
  // What the recorded daemon returns. Only rows that reach the daemon depend on it, and
  // `want_status` is what the whole command line must return.
  int daemon_status;
  int want_status;
  // Empty when no mode may run.
  std::string want_mode;
  // Exact standard error, with "<usage>" standing for the whole usage text; or, when it begins
  // with "log:", the message of one log line.
  std::string want_err;
};

// Each row runs the command line once with a fresh recorder and fresh streams, then checks the
// status, the mode and both outputs.
TEST(CommandLine, ChoosesTheModeAndTheExitStatus) {
  const std::string usage = "<usage>";
  // The rows fix an order of choice. A first argument "upload-sidecar" hands over the rest
  // unparsed, so its "-h" prints no usage here. A help word counts only in first place. Next come
  // parse errors and help flags, then -version, then a query selection, and otherwise the daemon.
  // Parsing ends at the first argument that is not a flag, so in "-data d upload-sidecar" the word
  // "d" is the value of -data, the last word is left over and the daemon runs.
  const std::vector<Case> cases = {
      {"sidecar takes every later argument", {"upload-sidecar", "-h", "-version"}, {}, 0, 0,
       "upload-sidecar", ""},
      {"sidecar failure", {"upload-sidecar"}, "boom", 0, 1, "upload-sidecar",
       "log:upload-sidecar: boom"},
      {"sidecar word only first", {"-data", "d", "upload-sidecar"}, {}, 0, 0, "daemon", ""},
      {"help word", {"help"}, {}, 0, 0, "", usage},
      {"--help word", {"--help"}, {}, 0, 0, "", usage},
      {"-h", {"-h"}, {}, 0, 0, "", usage},
      {"-help after a flag", {"-json", "-help"}, {}, 0, 0, "", usage},
      {"unknown flag", {"-nope"}, {}, 0, 2, "", "flag provided but not defined: -nope\n" + usage},
      {"bad number", {"-gas", "x"}, {}, 0, 2, "",
       "invalid value \"x\" for flag -gas: parse error\n" + usage},
      {"bad duration", {"-watch=5"}, {}, 0, 2, "",
       "invalid value \"5\" for flag -watch: parse error\n" + usage},
      {"missing value", {"-gateway"}, {}, 0, 2, "", "flag needs an argument: -gateway\n" + usage},
      {"version", {"-version"}, {}, 0, 0, "", ""},
      {"version wins over a query", {"-status", "-version"}, {}, 0, 0, "", ""},
      {"version with two dashes", {"--version"}, {}, 0, 0, "", ""},
      {"query", {"-gateway", "g", "-miner", "m", "-status"}, {}, 0, 0, "query", ""},
      {"query failure", {"-params"}, "-gateway is required for query flags", 0, 1, "query",
       "log:query: -gateway is required for query flags"},
      {"json alone runs the daemon", {"-json"}, {}, 0, 0, "daemon", ""},
      {"watch alone runs the daemon", {"-watch", "5s"}, {}, 0, 0, "daemon", ""},
      {"a switch set false selects nothing", {"-status=false"}, {}, 0, 0, "daemon", ""},
      {"help after a flag value is ignored", {"-data", "/x", "help"}, {}, 0, 0, "daemon", ""},
      {"terminator hides later flags", {"--", "-version"}, {}, 0, 0, "daemon", ""},
      {"daemon status passes through", {}, {}, 1, 1, "daemon", ""},
  };
  const std::string go_usage = GoUsage();
  // With an empty text the help rows would expect empty output and pass even if no usage were
  // printed.
  ASSERT_FALSE(go_usage.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    // One text serves the sidecar and the query, because a row reaches at most one of them.
    rec.fail = c.fail;
    rec.daemon_status = c.daemon_status;
    testing::CapturedIo cap;
    const int status = RunCommandLine(c.args, cap.Io(), rec.Modes());
    EXPECT_EQ(status, c.want_status);
    EXPECT_EQ(rec.mode, c.want_mode);
    if (c.want_err.starts_with("log:")) {
      // "YYYY/MM/DD HH:MM:SS " and the message.
      EXPECT_THAT(cap.err, EndsWith(" " + c.want_err.substr(4) + "\n"));
      // The time stamp with its trailing blank takes 20 bytes, "log:" is not printed and the line
      // feed adds one. For "log:upload-sidecar: boom", 24 characters long, that gives 20 + 24 - 4
      // + 1 = 41. The exact size rules out further output ahead of the line, which the suffix
      // check alone would let pass.
      EXPECT_EQ(cap.err.size(), 20 + c.want_err.size() - 4 + 1) << cap.err;
    } else {
      std::string want = c.want_err;
      // The placeholder may follow a parser message, as in the "unknown flag" row, so it is
      // searched for and replaced in place. A row without it expects its text unchanged, which for
      // most rows means no output.
      if (const size_t at = want.find(usage); at != std::string::npos) {
        want.replace(at, usage.size(), go_usage);
      }
      EXPECT_EQ(cap.err, want);
    }
    // The row's name decides whether standard output must hold the version line, so a row that
    // prints it needs a name beginning with "version", and no other row may have one.
    const bool version = c.name.starts_with("version");
    EXPECT_EQ(cap.out, version ? VersionLine() + "\n" : "");
  }
}

// A mistyped key flag fails as Go's parser fails, with the key itself left out of every line.
TEST(CommandLine, KeyFlagErrorsNeverShowTheKey) {
  const std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  struct KeyCase {
    std::vector<std::string> args;
    std::string line;  // the parser's line before the usage text
  };
  // A boolean flag takes a value only after "=", so a key written there becomes the bad value that
  // the parser reports. Three dashes are a syntax error, whose message repeats the argument. Both
  // messages must keep the flag's name and put "<withheld>" where the key stood. The third row
  // drops "0x", so withholding can't depend on that prefix.
  const std::vector<KeyCase> cases = {
      {{"-key-stdin=" + key}, "invalid boolean value <withheld> for -key-stdin: parse error"},
      {{"--key-stdin=" + key}, "invalid boolean value <withheld> for -key-stdin: parse error"},
      {{"-key-stdin=" + key.substr(2)},
       "invalid boolean value <withheld> for -key-stdin: parse error"},
      {{"---key=" + key}, "bad flag syntax: ---key=<withheld>"},
      {{"---key-stdin=" + key}, "bad flag syntax: ---key-stdin=<withheld>"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Recorder rec;
    testing::CapturedIo cap;
    EXPECT_EQ(RunCommandLine(c.args, cap.Io(), rec.Modes()), 2);
    EXPECT_EQ(rec.mode, "");
    EXPECT_TRUE(cap.err.starts_with(c.line + "\n")) << cap.err;
    // The search uses the first 16 digits after "0x", so a shortened echo, or one without the
    // prefix, is found too.
    EXPECT_EQ(cap.err.find(key.substr(2, 16)), std::string::npos) << cap.err;
    EXPECT_EQ(cap.out.find(key.substr(2, 16)), std::string::npos) << cap.out;
  }
}

// The expected line is put together from the three accessors, so the test holds whatever build
// identity is compiled in.
TEST(CommandLine, VersionLineFormat) {
  EXPECT_EQ(VersionLine(), "zelk-miner " + std::string(Version()) + " (" +
                               std::string(Commit()) + ", built " + std::string(BuildTime()) +
                               ")");
}

// One command line mixes the accepted spellings: one or two dashes, a value after "=" or as the
// next argument, and bare switches. The recorded Config shows how each was read.
TEST(CommandLine, HandsTheSettingsOver) {
  Recorder rec;
  testing::CapturedIo cap;
  const std::vector<std::string> args = {
      "-gateway", " https://g/rpc", "-key-stdin", "-capacity", "0x10", "-capacity-max=0",
      "--stake", "-5", "-register=false", "-disk-check-interval", "1m30s", "-repair-concurrency",
      "8", "-p2p-upload=false", "-import", "/legacy", "-json", "extra", "-version"};
  ASSERT_EQ(RunCommandLine(args, cap.Io(), rec.Modes()), 0);
  ASSERT_EQ(rec.mode, "daemon");
  const Config& c = rec.config;
  EXPECT_EQ(c.gateway, " https://g/rpc");
  EXPECT_TRUE(c.key_stdin);
  // "0x10" is read as hexadecimal, 1 * 16 + 0 = 16.
  EXPECT_EQ(c.capacity, 16u);
  EXPECT_EQ(c.capacity_max, 0);
  // The argument after a flag that needs a value is taken even when it begins with a dash. The
  // setting is held as text, so the sign survives.
  EXPECT_EQ(c.stake, "-5");
  EXPECT_FALSE(c.register_miner);
  // "1m30s" is 60 + 30 = 90 seconds.
  EXPECT_EQ(c.disk_check_interval, 90s);
  EXPECT_EQ(c.repair_concurrency, 8);
  EXPECT_FALSE(c.p2p_upload);
  EXPECT_EQ(c.import_dir, "/legacy");
  EXPECT_TRUE(c.json);
  EXPECT_FALSE(c.version);  // after "extra": not parsed
  // Untouched settings keep their defaults.
  EXPECT_EQ(c.addr, ":9090");
  EXPECT_EQ(c.claim_interval, 5min);
  EXPECT_TRUE(c.repair);
}

TEST(CommandLine, QueryRequestSelection) {
  struct QCase {
    std::vector<std::string> args;
    bool status, rewards, challenges, params;
  };
  // Single selections set one switch, -all sets the four together, and separate selections add up.
  const std::vector<QCase> cases = {
      {{"-status"}, true, false, false, false},
      {{"-rewards"}, false, true, false, false},
      {{"-challenges"}, false, false, true, false},
      {{"-params"}, false, false, false, true},
      {{"-all"}, true, true, true, true},
      {{"-rewards", "-params"}, false, true, false, true},
  };
  for (const QCase& q : cases) {
    SCOPED_TRACE(q.args[0]);
    Recorder rec;
    testing::CapturedIo cap;
    std::vector<std::string> args = q.args;
    // -json is a switch and takes no following argument, so "-watch" after it is still read as a
    // flag with the value "2s".
    for (const char* a : {"-gateway", "gw ", "-miner", " m", "-json", "-watch", "2s"}) {
      args.push_back(a);
    }
    ASSERT_EQ(RunCommandLine(args, cap.Io(), rec.Modes()), 0);
    ASSERT_EQ(rec.mode, "query");
    EXPECT_EQ(rec.query.status, q.status);
    EXPECT_EQ(rec.query.rewards, q.rewards);
    EXPECT_EQ(rec.query.challenges, q.challenges);
    EXPECT_EQ(rec.query.params, q.params);
    // The blanks in "gw " and " m" must arrive unchanged, as trimming is left to the query mode.
    EXPECT_EQ(rec.query.gateway, "gw ");
    EXPECT_EQ(rec.query.miner, " m");
    EXPECT_TRUE(rec.query.json);
    EXPECT_EQ(rec.query.watch, 2s);
    // A query needs no private key, so standard input must stay unread.
    EXPECT_EQ(cap.stdin_reads, 0);
  }
}

}  // namespace
}  // namespace zelk::miner
