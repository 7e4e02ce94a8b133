/*
 * Runs the downloads_* commands by name against a real DownloadManager over a temporary folder and
 * checks the JSON they answer with. Most tests call a command's run function directly on the
 * test's own thread through Fixture; the last one goes through a Dispatcher and a TaskPool,
 * because there it matters which threads are held. Ranged downloads fetch from a FakeServer
 * scripted as a gateway, while shard sessions take their bytes from the test: a start first, then
 * every segment, then the finish. Fixtures are never shared between tests, so intent ids can be
 * reused freely.
 */
#include "clients/desktop/src/downloads/download_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>

#include "clients/desktop/src/command/call_message.h"
#include "clients/desktop/src/command/dispatcher.h"
#include "clients/desktop/src/command/task_pool.h"

#include "clients/desktop/src/command/command_table.h"
#include "clients/desktop/src/downloads/files/tests/recording_sink.h"
#include "clients/desktop/src/downloads/files/tests/snapshot_keys.h"
#include "clients/desktop/src/downloads/files/tests/temp_dir.h"
#include "clients/desktop/src/downloads/ranged/segment_verify.h"
#include "clients/desktop/src/downloads/ranged/tests/fake_server.h"
#include "platform/core/base64.h"

namespace zelk::desktop::downloads {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::FakeServer;
using testing::SeenRequest;

// The order of the members matters: `dir` and `events` are declared before `manager`, which is
// given the folder's path and a raw pointer to the sink, so both are destroyed after it.
struct Fixture {
  explicit Fixture(bool allow_private) {
    DownloadManagerOptions o;
    o.app_data_dir = dir.Path();
    o.events = &events;
    o.allow_private_targets = allow_private;
    o.chunk_size = 1024;
    manager = std::make_shared<DownloadManager>(std::move(o));
    // The key is built from c.name before c is moved from: std::move is only a cast, and the map's
    // pair constructs its first member before its second.
    for (Command& c : DownloadCommands(manager)) commands.emplace(c.name, std::move(c));
  }
  // For checks of values only: nlohmann::json keeps its keys sorted, so the order the command gave
  // them is lost here. Tests of key order use Answered. An unknown name makes at() throw instead
  // of adding an empty Command.
  core::Result<json> Call(const std::string& name, const json& args) {
    auto answer = commands.at(name).run(args);
    if (!answer) return std::unexpected(answer.error());
    return json(*answer);
  }
  // The answer as the page receives it.
  core::Result<ordered_json> Answered(const std::string& name, const json& args) {
    auto answer = commands.at(name).run(args);
    if (!answer) return std::unexpected(answer.error());
    // The answer goes through its text form, where the result sits under "ok", and is parsed as
    // ordered_json because plain json would sort the keys and hide a wrong order.
    return ordered_json::parse(OkAnswer(*answer)).at("ok");
  }

  testing::TempDir dir;
  testing::RecordingSink events;
  std::shared_ptr<DownloadManager> manager;
  std::map<std::string, Command> commands;
};

// Checked in both directions: each downloads_ entry of the table must have a command with the same
// async flag, and equal counts on both sides leave no room for a command the table lacks. Adding a
// command means changing both numbers.
TEST(DownloadCommandsTest, EveryDownloadCommandOfTheTableIsServedAsTheTableSays) {
  Fixture f(true);
  int served = 0;
  for (const CommandEntry& e : CommandTable()) {
    if (!e.name.starts_with("downloads_")) continue;
    SCOPED_TRACE(std::string(e.name));
    auto it = f.commands.find(std::string(e.name));
    ASSERT_NE(it, f.commands.end());
    EXPECT_EQ(it->second.async, e.async);
    ++served;
  }
  EXPECT_EQ(served, 11);
  EXPECT_EQ(f.commands.size(), 11u);
}

// A missing id, a null one and one shaped like a path all count as an id nobody has, and answer
// null rather than an error. Only an id of the wrong type, the number 5 below, is an argument
// error.
TEST(DownloadCommandsTest, UnknownIdsAnswerNullAndTheListIsEmpty) {
  Fixture f(true);
  for (const char* name : {"downloads_status", "downloads_pause", "downloads_cancel",
                           "downloads_shard_status", "downloads_shard_cancel"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(f.Call(name, json::object()).value(), json(nullptr));
    EXPECT_EQ(f.Call(name, {{"intent_id", nullptr}}).value(), json(nullptr));
    EXPECT_EQ(f.Call(name, {{"intent_id", "../x"}}).value(), json(nullptr));
  }
  EXPECT_EQ(f.Call("downloads_list", json::object()).value(), json::array());
  EXPECT_EQ(f.Call("downloads_active", json::object()).value(), json::array());
  auto bad = f.Call("downloads_status", {{"intent_id", 5}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("invalid args `intent_id` for command `downloads_status`"));
  // Neither an index nor data is given, yet the answer is about the session: an unknown session is
  // reported ahead of the missing arguments.
  auto write = f.Call("downloads_shard_write", {{"intent_id", "x"}});
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().Text(), "no shard session");
  // Options that are not an object fail as options without a usable intent id do, with the error
  // an empty id gets.
  auto start = f.Call("downloads_start", {{"options", "not an object"}});
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().Text(), "invalid intent id");
}

// A loopback gateway serving one small file.
FakeServer::Script Gateway(const std::string& content) {
  // The content is captured by value because the script runs on later requests, when the caller's
  // string may be gone.
  return [content](const SeenRequest& r) {
    if (r.method == "HEAD") return "HTTP/1.1 200 X\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
    if (r.path.starts_with("/download/")) return FakeServer::Partial(content, r);
    return FakeServer::Reply(404, "");
  };
}

// The value() call throws if no root can be made, so a test never goes on with an empty root.
std::string RootOf(std::string_view bytes) {
  return SegmentRootOf(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
      .value();
}

// A segment's bytes handed over as they are (the page's body route: a JSON text never carries
// bytes, so only the route can) are checked and written as their base64 text would be.
TEST(DownloadCommandsTest, ASegmentsBytesAreWrittenAsTheirTextWouldBe) {
  Fixture f(true);
  // Ten bytes in segments of 4 make three segments: "0123", "4567" and the short "89", since 10 -
  // 2 * 4 leaves 2.
  const std::string content = "0123456789";
  auto started = f.Call("downloads_shard_start",
                        {{"options", {{"intentId", "s1"}, {"fileName", "s.bin"},
                                      {"fileSize", content.size()}, {"segmentSize", 4u},
                                      {"totalSegments", 3u},
                                      {"segmentRoots", json::array({RootOf("0123"), RootOf("4567"),
                                                                    RootOf("89")})}}}});
  ASSERT_TRUE(started) << started.error().Text();
  // A json::binary value is a kind of its own, distinct from a string, which is how the command
  // tells raw bytes from text.
  auto bytes = [](std::string_view text) {
    return json::binary(std::vector<uint8_t>(text.begin(), text.end()));
  };
  auto write = [&](uint64_t segment, std::optional<uint64_t> at, json data) {
    json args = {{"intent_id", "s1"}, {"segment_index", segment}, {"data", std::move(data)}};
    // The argument is left out, not sent as 0, when there is no offset: 0 would mean the first
    // piece of a segment, while its absence means the data is the whole segment.
    if (at) args["piece_offset"] = *at;
    return f.Call("downloads_shard_write", args);
  };
  // A whole segment, then a segment in two pieces, the second as text.
  auto whole = write(0, std::nullopt, bytes("0123"));
  ASSERT_TRUE(whole) << whole.error().Text();
  EXPECT_EQ(whole->at("completedSegments"), 1);
  // Two of segment 1's four bytes: the write succeeds but the count stays at 1, as a segment is
  // recorded only with its last piece.
  auto first = write(1, 0, bytes("45"));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->at("completedSegments"), 1);
  // The two forms mix within one segment: this piece starts at 2, right after the two raw bytes,
  // and ends the segment, so the count rises to 2.
  auto second = f.Call("downloads_shard_write", {{"intent_id", "s1"},
                                                 {"segment_index", 1u},
                                                 {"piece_offset", 2u},
                                                 {"data_base64", "Njc="}});
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(second->at("completedSegments"), 2);
  // Refused as the text would be: too long for its segment, or for no session.
  auto longer = write(2, std::nullopt, bytes("890"));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().Text(), "segment 2 is 3 bytes, expected 2");
  auto elsewhere = f.Call("downloads_shard_write",
                          {{"intent_id", "s2"}, {"segment_index", 0u}, {"data", bytes("0123")}});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().Text(), "no shard session");
  // A `data` of any other kind is an argument error, never taken for the bytes.
  auto text = write(2, std::nullopt, "89");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Text(),
            "invalid args `data` for command `downloads_shard_write`: invalid type: string "
            "\"89\", expected bytes");
  // The refused writes left segment 2 unrecorded and the session usable, so the right two bytes
  // still complete it.
  auto last = write(2, std::nullopt, bytes("89"));
  ASSERT_TRUE(last) << last.error().Text();
  auto finished = f.Call("downloads_shard_finish", {{"intent_id", "s1"}});
  ASSERT_TRUE(finished) << finished.error().Text();
  // The path comes from the answer because the finish picks a free name, which need not be the one
  // asked for.
  std::ifstream in(finished->at("path").get<std::string>(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
}

// The answers reach the page with each record's members in their own order: the
// DownloadSnapshot, the shard start result, the ShardSessionSnapshot, a list item and the shard
// finish result, as the page's JSON reader receives them.
TEST(DownloadCommandsTest, AnswersKeepTheRecordsKeyOrder) {
  const std::vector<std::string>& snapshot = testing::kDownloadSnapshotKeys;
  const std::vector<std::string>& shard_snapshot = testing::kShardSnapshotKeys;
  const std::vector<std::string> shard_start = {"intentId",          "totalSegments", "segmentSize",
                                                "fileSize",          "completedSegments",
                                                "startedAt"};
  const std::vector<std::string> shard_item = {
      "intentId",  "fileName",  "fileSize",        "fileRoot",    "kind",
      "transport", "gatewayUrl", "visibility",     "endpoints",   "startedAt",
      "bytesDone", "percent",   "completedChunks", "totalChunks", "updatedAt"};
  const std::vector<std::string> shard_finish = {"intentId", "path", "size"};

  Fixture f(true);
  const std::string content = "hello, ranged world";
  FakeServer gateway(Gateway(content));
  const std::string shard = "0123456789";
  const json shard_options = {{"intentId", "s1"},
                              {"fileName", "s.bin"},
                              {"fileSize", shard.size()},
                              {"segmentSize", 4u},
                              {"totalSegments", 3u},
                              {"segmentRoots", json::array({RootOf("0123"), RootOf("4567"), RootOf("89")})},
                              {"visibility", "public"}};
  auto segment = [&](int i) {
    // substr stops at the end of the string, so segment 2 starts at 8 and gets the 2 bytes "89"
    // rather than 4.
    const std::string bytes = shard.substr(static_cast<size_t>(i) * 4, 4);
    return json{{"intent_id", "s1"}, {"segment_index", static_cast<uint64_t>(i)},
                {"data_base64", core::Base64Encode(core::AsBytes(bytes))}};
  };
  // One of a segment's pieces: `length` bytes at `at` within it.
  auto piece = [&](int i, size_t at, size_t length) {
    // Offsets count from the segment's start: piece(1, 0, 3) is "456", and piece(1, 3, 1) begins
    // at 1 * 4 + 3 = 7 and is "7".
    const std::string bytes = shard.substr(static_cast<size_t>(i) * 4 + at, length);
    return json{{"intent_id", "s1"}, {"segment_index", static_cast<uint64_t>(i)},
                {"piece_offset", at}, {"data_base64", core::Base64Encode(core::AsBytes(bytes))}};
  };
  // The file is a single segment, so one root serves both as the file's root and as its only
  // segment's.
  const json start_options = {{"intentId", "i1"},
                              {"gatewayUrl", gateway.Url("")},
                              {"fileSize", content.size()},
                              {"fileRoot", RootOf(content)},
                              {"segmentRoots", json::array({RootOf(content)})}};
  struct Case {
    const char* name;
    const char* command;
    json args;
    const std::vector<std::string>* keys;
    bool first_item;  // the answer is a list: its first item's keys
  };
  // The cases are steps of one story over one Fixture and must stay in this order. A status needs
  // its start, the list is asked while s1 is still unfinished, and the finish needs all three
  // segments: 0 whole, 1 as pieces of 3 and 1 bytes, and 2 whole.
  const Case cases[] = {
      {"a started download", "downloads_start", json{{"options", start_options}}, &snapshot,
       false},
      {"a download's status", "downloads_status", json{{"intent_id", "i1"}}, &snapshot, false},
      {"a started shard session", "downloads_shard_start", json{{"options", shard_options}},
       &shard_start, false},
      {"a written segment", "downloads_shard_write", segment(0), &shard_snapshot, false},
      {"a shard session's status", "downloads_shard_status", json{{"intent_id", "s1"}},
       &shard_snapshot, false},
      {"the list", "downloads_list", json::object(), &shard_item, true},
      {"the segment after's first piece", "downloads_shard_write", piece(1, 0, 3),
       &shard_snapshot, false},
      {"its last piece", "downloads_shard_write", piece(1, 3, 1), &shard_snapshot, false},
      {"the last segment", "downloads_shard_write", segment(2), &shard_snapshot, false},
      {"a finished shard session", "downloads_shard_finish", json{{"intent_id", "s1"}},
       &shard_finish, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = f.Answered(c.command, c.args);
    ASSERT_TRUE(answer) << answer.error().Text();
    if (c.first_item) {
      // This must stop the test before front() is called, which is undefined on an empty array.
      ASSERT_TRUE(answer->is_array() && !answer->empty()) << answer->dump();
      EXPECT_EQ(testing::KeysOf(answer->front()), *c.keys) << answer->dump();
    } else {
      EXPECT_EQ(testing::KeysOf(*answer), *c.keys) << answer->dump();
    }
  }
}

// A gateway on this machine is a local network's (as the interface takes it) and is dialed
// whatever the settings; any other loopback or private address only when they allow it.
TEST(DownloadCommandsTest, PrivateGatewaysArePassedOnlyWhenLocalOrAllowed) {
  const std::string content = "hello, ranged world";
  const std::string root =
      SegmentRootOf(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size())).value();
  struct Case {
    const char* name;
    bool allow;
    std::string host;  // "" for the gateway's own address on 127.0.0.1
    bool passed;
  } cases[] = {
      {"allowed by the settings", true, "", true},
      {"on this machine", false, "", true},
      {"named as localhost", false, "localhost", true},
      {"another loopback address", false, "127.0.0.2", false},
      {"a private address", false, "10.1.2.3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Fixture and gateway for each case let "i1" be started afresh and keep one case's
    // requests out of the next one's Seen().
    Fixture f(c.allow);
    FakeServer gateway(Gateway(content));
    std::string url = gateway.Url("");
    if (!c.host.empty()) url.replace(url.find("127.0.0.1"), 9, c.host);
    auto snapshot = f.Call("downloads_start",
                           {{"options",
                             {{"intentId", "i1"}, {"gatewayUrl", url},
                              {"fileSize", content.size()}, {"fileRoot", root},
                              {"segmentRoots", {root}}}}});
    // The command succeeds even when the download fails: a refused gateway shows in the snapshot's
    // status and error, not as a failed call.
    ASSERT_TRUE(snapshot) << snapshot.error().Text();
    if (c.passed) {
      EXPECT_EQ((*snapshot)["status"], "completed") << snapshot->dump();
      EXPECT_FALSE(gateway.Seen().empty());
    } else {
      EXPECT_EQ((*snapshot)["status"], "error");
      const std::string error = (*snapshot)["error"];
      EXPECT_TRUE(error.starts_with("download range failed: ")) << error;
      EXPECT_NE(error.find("not a public address"), std::string::npos) << error;
      EXPECT_TRUE(gateway.Seen().empty());
    }
    EXPECT_FALSE(f.events.Events().empty());
    EXPECT_EQ(f.events.Events().back().first, "downloads:progress");
  }
}

// A gateway whose byte ranges wait until `released` (or 30 s): its downloads hold their
// command threads.
FakeServer::Script HeldGateway(const std::string& content, const std::atomic<bool>& released) {
  // `released` is captured by reference, so it must outlive the server; the test declares it
  // before the gateway for that reason. Only GETs of the file wait, while a HEAD is answered at
  // once.
  return [content, &released](const SeenRequest& r) {
    if (r.method == "GET" && r.path.starts_with("/download/")) {
      // The limit lets the held requests end by themselves if an assertion leaves the test before
      // `released` is set.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!released.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return Gateway(content)(r);
  };
}

// The starts fill all 8 threads of the pool and stay there, as a start answers only when its
// download ends. A pause or cancel that needed a pool thread would then queue behind the very
// downloads it should stop.
TEST(DownloadCommandsTest, PauseAndCancelAnswerWhileStartsHoldEveryPoolThread) {
  const std::string content = "bytes that take their time";
  const std::string root =
      SegmentRootOf(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size())).value();
  Fixture f(true);
  std::atomic<bool> released{false};
  FakeServer gateway(HeldGateway(content, released));
  constexpr int kPoolThreads = 8;
  TaskPool pool(kPoolThreads);
  // The second argument runs whatever task it is handed at once on the calling thread, so the test
  // needs no event loop.
  Dispatcher dispatcher(pool, [](std::function<void()> task) { task(); });
  for (Command& c : DownloadCommands(f.manager)) ASSERT_TRUE(dispatcher.Install(std::move(c)));

  std::vector<std::future<core::Result<json>>> starts;
  for (int i = 0; i < kPoolThreads; ++i) {
    // The answer arrives after this loop round is over, so the callback shares ownership of the
    // promise.
    auto done = std::make_shared<std::promise<core::Result<json>>>();
    starts.push_back(done->get_future());
    // Each start has its own intent id, so the eight are separate downloads, each holding a
    // thread.
    const json options = {{"intentId", "held" + std::to_string(i)}, {"gatewayUrl", gateway.Url("")},
                          {"fileSize", content.size()}, {"fileRoot", root}, {"segmentRoots", {root}}};
    ASSERT_TRUE(dispatcher.Dispatch("downloads_start", {{"options", options}},
                                    [done](core::Result<json> r) { done->set_value(std::move(r)); }));
  }
  // The download to pause is running and waits on its range; every pool thread holds a start.
  // (The pool takes the starts in any order: a busy machine may run others before it.)
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gateway.Count("/download/held0") == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(gateway.Count("/download/held0"), 0);
  // A pause for the other starts to get going. The zero-length waits below then only poll: a start
  // that had already answered, by failing early for instance, would have freed its thread and made
  // the test prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto& s : starts) ASSERT_EQ(s.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The order is part of the check: the cancel is sent to a download that is already paused and
  // must still answer "cancelled".
  for (const char* name : {"downloads_pause", "downloads_cancel"}) {
    SCOPED_TRACE(name);
    std::promise<core::Result<json>> answer;
    auto got = answer.get_future();
    ASSERT_TRUE(dispatcher.Dispatch(name, {{"intent_id", "held0"}},
                                    [&answer](core::Result<json> r) { answer.set_value(std::move(r)); }));
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    core::Result<json> snapshot = got.get();
    ASSERT_TRUE(snapshot) << snapshot.error().Text();
    EXPECT_EQ((*snapshot)["status"], name == std::string("downloads_pause") ? "paused" : "cancelled")
        << snapshot->dump();
  }
  // Set before the starts are collected, or their ranges could stay held past the 20 s allowed for
  // each below.
  released = true;
  for (auto& s : starts) {
    ASSERT_EQ(s.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The start of held0 also ends with a value, not an error, although its download was paused
    // and cancelled under it.
    EXPECT_TRUE(s.get().has_value());
  }
}

}  // namespace
}  // namespace zelk::desktop::downloads
