// The desktop's memory and start in the real window (bench/desktop_memory.sh runs it under Xvfb
// with a session bus and a keyring of its own): zelk_desktop in test mode against fakenet's node
// mode and three zelk-miner daemons, its proportional set size (smaps_rollup's Pss, so pages the
// program and its WebKit processes share count once between them) sampled every 200 ms:
//   blank     the same shell showing a blank page, idle: the reference
//   idle      the interface after the overview, idle
//   upload    the peak while a file of --size bytes (1 GiB) goes up from the data page
//   +60 s     --settle seconds (60) after the upload ended, back on the overview
//   download  the peak while the file comes back through the detail panel's download
//   +60 s     --settle seconds after the download ended, back on the overview
// with the ratios the goals name: idle over blank (at most 1.3; printed also for the anonymous
// part alone, which other WebKit programs on the machine do not move), each peak over idle (at
// most idle + 256 MiB) and each settled figure over idle (within 10 %: the person went back to
// the overview when the transfer ended, so the two show the same page); run as root, the idle
// and settled ratios also with each physical page the program's processes hold counted once,
// which no other program on the machine moves either; and the page's process's processor time
// over --settle seconds from idle's samples on and in each settled span of as many (what a page
// spends: its timers and polls, its memory pressure handler's looks and the releases they
// make); and after each transfer's settled span, how much of the file's own bytes each of the
// program's processes still holds (bench/file_copies.h: the transfer's buffers kept, or freed
// and not given back, apart from what else it left). Every figure is the median of the samples
// of its phase's last seconds (a peak: their maximum), split into the program, its WebKit web
// process and network process (anonymous and file-backed pages apart); the upload sidecar, a
// program of its own, is shown beside them and not counted. The start is timed in
// the same run, with the state a person's earlier session left (the page's stored state and the
// native side's copy of it): from the program's start to its first paint as a person sees it,
// the window's first frame (the start-up splash over the frame: the overview under it shows
// only once the splash gives way, a fixed time after the interface's first render); then the
// overview's own first paint under the splash (the task after the animation frame that follows
// the overview's insertion, as the page sees it), step by step (the navigation's start, the
// document loaded as the shell saw it, then as the page saw them its document fetched, its
// script run, its first contentful paint and the overview put in), and what the page fetched
// before it (the files the shell read to serve them before the page asked for a mark at its
// paint, gzip-compressed one by one as a server would send them); when the splash gives way
// over the overview and when its fade ends; and, as the floor that GTK's and WebKit's own start
// sets, the blank page's first frame after the start, and before it that of GTK and WebKitGTK
// alone (bench/webkit_window_floor.cc, nothing of ours linked), started three times. Each start
// is split into the same steps (main entered, GTK ready, the window and web view made, the load
// asked, the navigation, the first frame; the shell's own from the marks it prints in test
// mode), and the blank page's and the interface's steps are set against the floor's medians,
// which shows what of the start is the shell's own.
//
//   desktop_memory_bench [--size BYTES] [--settle SECONDS] [--no-transfers] [--timeline]
//                        [--maps DIR] [--program PATH] [--interface DIR] [--miner PATH]
// (--timeline: every phase's figures a second apart, after the table's, with where the page's
// process keeps its anonymous memory (its C heap, mappings of at most 1 MiB, the rest); --maps:
// each process's mappings (its smaps) written into DIR at the end of each settled phase, as
// <phase>.<kind>.<pid>.smaps, to see what a phase left and where, and the upload form's figures
// before the upload starts, after as long a wait as idle's; --program, --interface and
// --miner: another build's zelk_desktop, its interface's folder (the one holding index.html)
// and the zelk-miner it starts as its upload sidecar, in place of this build's, to measure two
// builds in turn; the network's own miners stay this build's.)
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/file_copies.h"
#include "bench/resident_pages.h"
#include "clients/desktop/src/kept_state/kept_state_file.h"
#include "clients/desktop/src/shell/tests/app_process.h"
#include "clients/desktop/src/shell/tests/node_net.h"
#include "clients/desktop/src/shell/tests/page_reports.h"
#include "clients/desktop/src/shell/tests/person_asks.h"
#include "clients/desktop/src/shell/tests/seeded_interface.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kOwnerKey = "3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c";
constexpr double kMiB = 1024.0 * 1024.0;
// How often a transfer's end is asked for: each ask sends the test agent's script to the page and
// brings its answer back through WebKit's side in the program, whose memory is measured here, and
// a person watching a transfer asks nothing; the transfers' times are read to within this.
constexpr std::chrono::milliseconds kTransferAsk(2000);

// Reports the overview's first paint: the task after the animation frame that follows the
// overview's insertion; its wall-clock time, the moments before it as the page saw them (its
// document fetched and parsed, its script run, its first contentful paint, the overview put in).
// At that moment it asks for the file "first-paint-mark": what it asked for before came first.
// Also reports the first animation frame that shows the splash (the entry page's own, drawn
// before the interface's script has run, or the interface's), and when the splash gives way.
constexpr char kPaintProbe[] = R"JS(
(() => {
  const report = (value) => window.__ZELK_IPC__.invoke("log_error", { payload: { step: "overview-painted", value } });
  // The rendering update that finds the splash in the document draws it: its animation frame's
  // time (the task after it may wait for the interface's script, which runs meanwhile).
  const splashFrame = () => {
    if (!document.querySelector(".splash-overlay")) return requestAnimationFrame(splashFrame);
    const pageMs = performance.now();
    // Whether the document had finished loading by then ("complete"): WebKit held the first frame
    // for its load event while any file the page named early was still coming.
    const state = document.readyState;
    setTimeout(() => window.__ZELK_IPC__.invoke("log_error", { payload: { step: "splash-painted", value: {
      wallMs: performance.timeOrigin + pageMs, pageMs, state } } }), 0);
  };
  requestAnimationFrame(splashFrame);
  // A document handed over with its load has no navigation entry: its script's end is taken here.
  let contentLoadedMs = -1;
  document.addEventListener("DOMContentLoaded", () => { contentLoadedMs = performance.now(); }, { once: true });
  const observer = new MutationObserver(() => {
    if (!document.querySelector("[data-testid=overview]")) return;
    observer.disconnect();
    const insertedMs = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const pageMs = performance.now();
      // What the page asked for so far reached the shell before this request: the benchmark
      // counts the files the shell read before it.
      fetch("./first-paint-mark").catch(() => {});
      const nav = performance.getEntriesByType("navigation")[0];
      const fcp = performance.getEntriesByName("first-contentful-paint")[0];
      report({
        wallMs: performance.timeOrigin + pageMs, originMs: performance.timeOrigin, pageMs, insertedMs,
        documentMs: nav ? nav.responseEnd : -1, scriptMs: nav ? nav.domContentLoadedEventEnd : contentLoadedMs,
        contentfulMs: fcp ? fcp.startTime : -1,
      });
    };
    requestAnimationFrame(() => channel.port2.postMessage(0));
  });
  observer.observe(document, { childList: true, subtree: true });
  // The splash giving way: its class turns "splash-hidden" (the overview shows through from
  // then), and its fade ends.
  const splash = new MutationObserver(() => {
    const overlay = document.querySelector(".splash-overlay");
    if (!overlay || !overlay.classList.contains("splash-hidden")) return;
    splash.disconnect();
    const hiddenMs = performance.now();
    let sent = false;
    const faded = () => {
      if (sent) return;
      sent = true;
      window.__ZELK_IPC__.invoke("log_error", { payload: { step: "splash-gone", value: {
        wallMs: performance.timeOrigin + hiddenMs, hiddenMs, fadedMs: performance.now() } } });
    };
    const fades = getComputedStyle(overlay).transitionDuration.split(",").some((d) => parseFloat(d) > 0);
    if (!fades) return faded();
    overlay.addEventListener("transitionend", faded);
    setTimeout(faded, 5000);
  });
  splash.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["class"] });
  // The overview's figures shown: its block height (the third figure) no longer the dash it
  // shows until the node's status has come.
  const heightShown = () => {
    const value = document.querySelectorAll("[data-testid=overview] .metric .kpi-value")[2];
    return value && /[0-9]/.test(value.textContent || "");
  };
  const figures = new MutationObserver(() => {
    if (!heightShown()) return;
    figures.disconnect();
    const shownMs = performance.now();
    // The node's answers before them (the page's own scheme lists none): each request's path
    // with when it was asked and answered, from the navigation.
    const asked = performance.getEntriesByType("resource")
      .filter((e) => e.startTime <= shownMs && /^https?:/.test(e.name))
      .map((e) => { const u = new URL(e.name); return `${u.pathname}${u.search} ${Math.round(e.startTime)}-${Math.round(e.responseEnd)}`; });
    // And the page's own marks before them, if it made any.
    const marks = performance.getEntriesByType("mark").filter((e) => e.startTime <= shownMs)
      .map((e) => `${e.name} ${Math.round(e.startTime)}`);
    window.__ZELK_IPC__.invoke("log_error", { payload: { step: "figures-shown", value: {
      wallMs: performance.timeOrigin + shownMs, shownMs, asked, marks } } });
  });
  figures.observe(document, { childList: true, subtree: true, characterData: true });
})();
)JS";

// The blank page's paint: the task after its first animation frame, as the page sees it.
constexpr char kBlankPaintProbe[] = R"JS(
requestAnimationFrame(() => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const pageMs = performance.now();
    window.__ZELK_IPC__.invoke("log_error", { payload: { step: "blank-painted", value: {
      wallMs: performance.timeOrigin + pageMs, originMs: performance.timeOrigin, pageMs } } });
  };
  channel.port2.postMessage(0);
});
)JS";

// The wall clock in milliseconds, as the page's performance.timeOrigin counts it.
double WallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One process's proportional set size in KiB, as smaps_rollup gives it.
struct Pss {
  long total = 0, anon = 0, file = 0, shmem = 0;
};

std::optional<Pss> ReadPss(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!in) return std::nullopt;
  Pss p;
  std::string key;
  long kb = 0;
  std::string unit;
  while (in >> key) {
    if (key == "Pss:" || key == "Pss_Anon:" || key == "Pss_File:" || key == "Pss_Shmem:") {
      in >> kb >> unit;
      if (key == "Pss:") p.total = kb;
      if (key == "Pss_Anon:") p.anon = kb;
      if (key == "Pss_File:") p.file = kb;
      if (key == "Pss_Shmem:") p.shmem = kb;
    } else {
      in.ignore(1 << 20, '\n');
    }
  }
  return p;
}

std::string Comm(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string s;
  std::getline(in, s);
  return s;
}

std::map<int, int> Parents() {
  std::map<int, int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    out[std::stoi(name)] = parent;
  }
  return out;
}

// Where the page's process keeps its anonymous memory, in KiB, read from its mappings: the C
// allocator's heap, compiled code (anonymous mappings that may execute), mappings of at most
// 1 MiB (WebKit's own allocator commits its pages in such pieces, so their count grows as its
// pages are scattered) and the rest.
struct WebSplit {
  long heap_kb = 0, code_kb = 0, small_kb = 0, rest_kb = 0;
  size_t small_maps = 0;
};

// The program's processes by kind: "program", "web" (WebKitWebProcess), "network"
// (WebKitNetworkProcess), "other" (its other descendants: the upload sidecar, a miner).
struct Sample {
  double at_s = 0;
  std::map<std::string, Pss> kinds;
  // Where the page's process keeps its anonymous memory (--timeline only).
  std::optional<WebSplit> web;
  long Counted() const {
    long kb = 0;
    for (const auto& [kind, p] : kinds) {
      if (kind != "other") kb += p.total;
    }
    return kb;
  }
  // The anonymous part alone: the file-backed part holds the WebKit and GTK libraries, whose
  // pages other WebKit programs on the machine share, which moves the proportional figure.
  long CountedAnon() const {
    long kb = 0;
    for (const auto& [kind, p] : kinds) {
      if (kind != "other") kb += p.anon;
    }
    return kb;
  }
};

// The program and its descendants, each with its kind.
std::vector<std::pair<int, std::string>> Tree(int root) {
  const auto parents = Parents();
  std::vector<int> tree = {root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  std::vector<std::pair<int, std::string>> out;
  for (int pid : tree) {
    const std::string comm = Comm(pid);
    out.emplace_back(pid, pid == root                         ? "program"
                          : comm.starts_with("WebKitWebProc") ? "web"
                          : comm.starts_with("WebKitNetwork") ? "network"
                                                              : "other");
  }
  return out;
}

// What of the transferred file's bytes the program, its page's process and its network process
// still hold, in KiB of pages at least half of them (FileCopies): its data kept alive, or freed
// and not given back.
std::string FileBytesHeld(int root, const zelk::bench::FileCopies& copies) {
  std::map<std::string, size_t> kb = {{"program", 0}, {"web", 0}, {"network", 0}};
  for (const auto& [pid, kind] : Tree(root)) {
    if (kind == "other") continue;
    const auto held = copies.HeldKb(pid);
    if (!held) return held.error();
    kb[kind] += *held;
  }
  return "program " + std::to_string(kb["program"]) + " KiB, web " + std::to_string(kb["web"]) +
         " KiB, network " + std::to_string(kb["network"]) + " KiB";
}

Sample Take(int root, Clock::time_point start) {
  Sample s;
  s.at_s = std::chrono::duration<double>(Clock::now() - start).count();
  for (const auto& [pid, kind] : Tree(root)) {
    auto p = ReadPss(pid);
    if (!p) continue;
    Pss& k = s.kinds[kind];
    k.total += p->total;
    k.anon += p->anon;
    k.file += p->file;
    k.shmem += p->shmem;
  }
  return s;
}

// The memory the program's processes hold with each physical page counted once, however many
// of them map it and whatever other programs on the machine map it too: the proportional set
// size divides a library's page among every process mapping it, so the machine's other WebKit
// programs (a test, a browser) lower it by chance, and differently for each of two figures
// taken a minute apart. In KiB; /proc/PID/pagemap names the pages to root only: nothing
// otherwise.
std::optional<long> OwnPagesKb(int root) {
  std::unordered_set<uint64_t> pages;
  const auto all = [](std::string_view line) {
    return line.find("[vsyscall]") == std::string_view::npos;
  };
  for (const auto& [pid, kind] : Tree(root)) {
    if (kind == "other") continue;
    bool hidden = false;
    zelk::bench::ForEachResidentPage(pid, all, [&](uint64_t, uint64_t entry) {
      const uint64_t frame = entry & ((uint64_t{1} << 55) - 1);
      hidden = frame == 0;  // the frames are hidden from this user
      if (!hidden) pages.insert(frame);
      return !hidden;
    });
    if (hidden) return std::nullopt;
  }
  if (pages.empty()) return std::nullopt;
  return static_cast<long>(pages.size() * zelk::bench::kProcessPage / 1024);
}

// Writes each process's mappings as `dir`/<label>.<kind>.<pid>.smaps (kind as Take names it).
void WriteMaps(int root, const fs::path& dir, const std::string& label) {
  if (dir.empty()) return;
  fs::create_directories(dir);
  for (const auto& [pid, kind] : Tree(root)) {
    const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/smaps");
    WriteFile(dir / (label + "." + kind + "." + std::to_string(pid) + ".smaps"), maps);
  }
}

std::optional<WebSplit> SplitOfWeb(int root) {
  for (const auto& [pid, kind] : Tree(root)) {
    if (kind != "web") continue;
    std::istringstream maps(ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
    WebSplit split;
    std::string line, name, perms;
    uint64_t size_kb = 0;
    while (std::getline(maps, line)) {
      std::istringstream fields(line);
      std::string first;
      fields >> first;
      if (!first.empty() && !first.ends_with(':')) {  // a mapping's own line: range perms ...
        std::string offset, device, inode;
        fields >> perms >> offset >> device >> inode;
        name.clear();  // an anonymous mapping has none
        std::getline(fields >> std::ws, name);
        const size_t dash = first.find('-');
        size_kb = (std::stoull(first.substr(dash + 1), nullptr, 16) -
                   std::stoull(first.substr(0, dash), nullptr, 16)) /
                  1024;
        continue;
      }
      if (!line.starts_with("Anonymous:")) continue;
      const long kb = std::atol(line.c_str() + 10);
      if (kb == 0) continue;
      if (name == "[heap]") {
        split.heap_kb += kb;
      } else if (!name.empty()) {
        split.rest_kb += kb;
      } else if (perms.find('x') != std::string::npos) {
        split.code_kb += kb;
      } else if (size_kb <= 1024) {
        split.small_kb += kb;
        ++split.small_maps;
      } else {
        split.rest_kb += kb;
      }
    }
    return split;
  }
  return std::nullopt;
}

// The page's process and the processor time it has used since it started (user and system),
// in ms.
struct ProcessorReading {
  int pid = 0;
  double ms = 0;
};

std::optional<ProcessorReading> WebProcessor(int root) {
  for (const auto& [pid, kind] : Tree(root)) {
    if (kind != "web") continue;
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 14 and 15: utime, stime
      if (i == 14) user = std::stoull(field);
      if (i == 15) system = std::stoull(field);
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return ProcessorReading{pid, 1000.0 * static_cast<double>(user + system) / ticks};
  }
  return std::nullopt;
}

// The page's process's processor time over a span, in ms a second: what a settled page spends
// (its timers, the pressure handler's looks and the releases they make). Nothing when the
// process was not the same one throughout.
class ProcessorSpan {
 public:
  explicit ProcessorSpan(int root) : root_(root), from_(WebProcessor(root)), at_(Clock::now()) {}
  std::optional<double> MsPerSecond() const {
    const std::optional<ProcessorReading> to = WebProcessor(root_);
    const double seconds = std::chrono::duration<double>(Clock::now() - at_).count();
    if (!from_ || !to || to->pid != from_->pid || seconds <= 0) return std::nullopt;
    return (to->ms - from_->ms) / seconds;
  }

 private:
  int root_;
  std::optional<ProcessorReading> from_;
  Clock::time_point at_;
};

// Samples the program's processes every 200 ms into phases a caller names (with `split`, the
// page's process's anonymous memory split too).
class Sampler {
 public:
  explicit Sampler(int pid, bool split = false) : pid_(pid), start_(Clock::now()) {
    thread_ = std::thread([this, split] {
      while (!stop_) {
        Sample s = Take(pid_, start_);
        if (split) s.web = SplitOfWeb(pid_);
        {
          core::MutexLock lock(mu_);
          samples_[phase_].push_back(std::move(s));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  ~Sampler() {
    stop_ = true;
    thread_.join();
  }
  void Phase(const std::string& name) {
    core::MutexLock lock(mu_);
    phase_ = name;
  }
  std::vector<Sample> Of(const std::string& phase) {
    core::MutexLock lock(mu_);
    return samples_[phase];
  }
  // Every sample so far with its phase, oldest first.
  std::vector<std::pair<std::string, Sample>> All() {
    core::MutexLock lock(mu_);
    std::vector<std::pair<std::string, Sample>> all;
    for (const auto& [phase, samples] : samples_) {
      for (const Sample& s : samples) all.emplace_back(phase, s);
    }
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.second.at_s < b.second.at_s; });
    return all;
  }

 private:
  int pid_;
  Clock::time_point start_;
  std::atomic<bool> stop_{false};
  core::Mutex mu_;
  std::string phase_ GUARDED_BY(mu_) = "start";
  std::map<std::string, std::vector<Sample>> samples_ GUARDED_BY(mu_);
  std::thread thread_;
};

// The sample of a phase's last `seconds` whose counted total is the median (or, for a peak,
// the largest of the whole phase).
Sample Pick(std::vector<Sample> samples, double seconds, bool peak) {
  if (samples.empty()) return {};
  if (!peak) {
    const double last = samples.back().at_s;
    std::erase_if(samples, [&](const Sample& s) { return s.at_s < last - seconds; });
  }
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.Counted() < b.Counted(); });
  return peak ? samples.back() : samples[samples.size() / 2];
}

void Print(const std::string& name, const Sample& s) {
  auto kind = [&](const char* k) {
    auto it = s.kinds.find(k);
    return it == s.kinds.end() ? Pss{} : it->second;
  };
  const Pss program = kind("program"), web = kind("web"), network = kind("network"),
            other = kind("other");
  std::printf(
      "%-16s %7.1f MiB (anon %6.1f)  program %6.1f (anon %6.1f file %5.1f)  web %6.1f (anon %6.1f"
      " file %5.1f)  network %5.1f   [sidecar and others %5.1f]\n",
      name.c_str(), static_cast<double>(s.Counted()) / 1024,
      static_cast<double>(s.CountedAnon()) / 1024, program.total / 1024.0, program.anon / 1024.0,
      program.file / 1024.0, web.total / 1024.0, web.anon / 1024.0, web.file / 1024.0,
      network.total / 1024.0, other.total / 1024.0);
}

size_t GzipSize(const fs::path& file) {
  const std::string body = ReadFile(file);
  if (file.extension() == ".woff2") return body.size();
  uLongf size = compressBound(body.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(body.data()), body.size(), 9) != Z_OK) {
    return body.size();
  }
  return size + 12;  // a gzip header and trailer in place of zlib's
}

// The files of a folder and of the folders in it that are opened, in the order they are
// opened, as the kernel reports them, each with the moment this program read the report (on a
// thread of its own, within a few milliseconds of the open): the page's files the shell reads to
// serve them (WebKit's resource timing lists no load of the program's own scheme).
class FolderOpens {
 public:
  struct Open {
    std::string name;  // the path inside the folder
    double wall_ms = 0;
  };

  explicit FolderOpens(const fs::path& root) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) return;
    Watch(root, "");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_directory())
        Watch(entry.path(), fs::relative(entry.path(), root).string() + "/");
    }
    reader_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, 20) > 0) Read();
      }
    });
  }
  ~FolderOpens() {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  FolderOpens(const FolderOpens&) = delete;
  FolderOpens& operator=(const FolderOpens&) = delete;

  // The files opened since the last call, oldest first.
  std::vector<Open> Take() {
    core::MutexLock lock(mu_);
    return std::exchange(opened_, {});
  }

 private:
  void Watch(const fs::path& dir, std::string prefix) {
    const int wd = inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    if (wd >= 0) prefixes_[wd] = std::move(prefix);
  }

  void Read() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      const double at = WallMs();
      core::MutexLock lock(mu_);
      for (ssize_t i = 0; i < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + i);
        if ((event->mask & IN_ISDIR) == 0 && event->len > 0) {
          opened_.push_back({prefixes_[event->wd] + event->name, at});
        }
        i += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd_;
  std::map<int, std::string> prefixes_;  // written before the reader starts
  std::atomic<bool> stop_{false};
  core::Mutex mu_;
  std::vector<Open> opened_ GUARDED_BY(mu_);
  std::thread reader_;
};

// The files the page asked for before it asked for "first-paint-mark" at its paint, each once
// (its first open), besides the document and the benchmark's seed, then the mark itself; empty
// when the mark never came. What was opened after the mark goes to `after`.
std::vector<FolderOpens::Open> FetchedBeforeThePaint(FolderOpens& opens,
                                                     std::vector<FolderOpens::Open>* after) {
  std::vector<FolderOpens::Open> seen;
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    std::vector<FolderOpens::Open> taken = opens.Take();
    for (auto it = taken.begin(); it != taken.end(); ++it) {
      FolderOpens::Open& open = *it;
      if (open.name == "first-paint-mark") {
        after->assign(std::make_move_iterator(it + 1), std::make_move_iterator(taken.end()));
        std::vector<FolderOpens::Open> fetched;
        for (const FolderOpens::Open& s : seen) {
          if (s.name != "index.html" && s.name != "seed.js" &&
              std::none_of(fetched.begin(), fetched.end(),
                           [&](const FolderOpens::Open& f) { return f.name == s.name; })) {
            fetched.push_back(s);
          }
        }
        if (fetched.empty()) return {};
        fetched.push_back(std::move(open));
        return fetched;
      }
      seen.push_back(std::move(open));
    }
  }
  return {};
}

void Fail(const std::string& why) {
  std::fprintf(stderr, "desktop_memory_bench: %s\n", why.c_str());
  std::exit(1);
}

// The load average over the last minute.
double Load() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// One line a second: the phase and each kind's anonymous and total memory.
void PrintTimeline(const std::vector<std::pair<std::string, Sample>>& all) {
  double next = 0;
  for (const auto& [phase, s] : all) {
    if (s.at_s < next) continue;
    next = s.at_s + 1;
    auto kind = [&](const char* k) {
      auto it = s.kinds.find(k);
      return it == s.kinds.end() ? Pss{} : it->second;
    };
    std::printf("  %6.1f s %-15s %7.1f MiB  program anon %6.1f  web anon %7.1f  network %5.1f",
                s.at_s, phase.c_str(), static_cast<double>(s.Counted()) / 1024,
                kind("program").anon / 1024.0, kind("web").anon / 1024.0,
                kind("network").total / 1024.0);
    if (s.web) {
      std::printf("  (C heap %5.1f  small %6.1f in %4zu  rest %6.1f)", s.web->heap_kb / 1024.0,
                  s.web->small_kb / 1024.0, s.web->small_maps, s.web->rest_kb / 1024.0);
    }
    std::printf("\n");
  }
}

// A start's steps, each in milliseconds after the program was started: main entered, GTK ready
// (for the shell: its application registered and its command line taken), the window and its
// web view made, the page's load asked (the call returned: WebKit starts the page's process and
// sets up its display inside it), the navigation's start as the page saw it, and the first frame.
struct StartSteps {
  double main = 0, ready = 0, view = 0, loading = 0, navigation = 0, painted = 0;
  // The shell's steps after the load on the same thread (its marks shown=, setup=, tray=; a
  // shell that prints none, or the floor, leaves them negative): the window shown, the setup
  // after the window run, the tray made or found absent.
  double shown = -1, setup = -1, tray = -1;
};

// The shell's own marks ("start marks main=... ready=... view=... loading=...", printed in test
// mode once the page has loaded), made relative to `spawned_ms`; nothing when not understood.
std::optional<StartSteps> ShellStartSteps(const std::optional<std::string>& line,
                                          double spawned_ms) {
  StartSteps s;
  if (!line) return std::nullopt;
  const int read = std::sscanf(
      line->c_str(), "start marks main=%lf ready=%lf view=%lf loading=%lf shown=%lf setup=%lf tray=%lf",
      &s.main, &s.ready, &s.view, &s.loading, &s.shown, &s.setup, &s.tray);
  if (read < 4) return std::nullopt;
  for (double* at : {&s.main, &s.ready, &s.view, &s.loading}) *at -= spawned_ms;
  for (double* at : {&s.shown, &s.setup, &s.tray}) *at = read == 7 && *at > 0 ? *at - spawned_ms : -1;
  return s;
}

void PrintStartSteps(const char* who, const StartSteps& s) {
  std::printf(
      "%s, step by step: main entered %.0f ms after the program started, GTK ready %.0f, window "
      "and web view made %.0f, load asked %.0f (the call %.0f ms: WebKit starts the page's "
      "process in it), the navigation %.0f (%.0f ms after the load asked), painted %.0f (%.0f ms "
      "after the navigation)\n",
      who, s.main, s.ready, s.view, s.loading, s.loading - s.view, s.navigation,
      s.navigation - s.loading, s.painted, s.painted - s.navigation);
  if (s.shown >= 0 && s.setup >= 0 && s.tray >= 0) {
    // What the program's thread did after the load, before it could serve the page's requests.
    std::printf(
        "%s, after the load on the program's thread: the window shown %.0f ms after the "
        "program started, the setup after the window run %.0f, the tray made %.0f (%+.0f ms "
        "from the navigation)\n",
        who, s.shown, s.setup, s.tray, s.tray - s.navigation);
  }
}

// GTK and WebKitGTK alone (bench/webkit_window_floor.cc: a window showing a page of one line),
// started kFloorRuns times and timed as the shell's pages are: from the program's start to the
// page's first paint as the page sees it, with the moments the program saw on the way. Gives
// each step's median over the runs.
constexpr int kFloorRuns = 3;

StartSteps WindowFloor() {
  std::vector<StartSteps> runs;
  for (int run = 0; run < kFloorRuns; ++run) {
    TempHome home("memory-floor");
    const double spawned_ms = WallMs();
    AppProcess floor(home.Path(), {}, {}, ZELK_WINDOW_FLOOR_BIN);
    const auto line = floor.WaitFor("painted ", 60s, true);
    if (!line) Fail("the floor's window was never painted");
    StartSteps s;
    if (std::sscanf(line->c_str(),
                    "painted wallMs=%lf originMs=%lf entered=%lf gtk=%lf view=%lf loading=%lf",
                    &s.painted, &s.navigation, &s.main, &s.ready, &s.view, &s.loading) != 6) {
      Fail("the floor's report is not understood: " + *line);
    }
    (void)floor.WaitExit(30s);
    for (double* at : {&s.main, &s.ready, &s.view, &s.loading, &s.navigation, &s.painted}) {
      *at -= spawned_ms;
    }
    char who[64];
    std::snprintf(who, sizeof who, "floor, GTK and WebKit alone (run %d of %d)", run + 1,
                  kFloorRuns);
    PrintStartSteps(who, s);
    runs.push_back(s);
  }
  StartSteps median;
  for (double StartSteps::*step : {&StartSteps::main, &StartSteps::ready, &StartSteps::view,
                                   &StartSteps::loading, &StartSteps::navigation,
                                   &StartSteps::painted}) {
    std::vector<double> at;
    for (const StartSteps& s : runs) at.push_back(s.*step);
    std::sort(at.begin(), at.end());
    median.*step = at[at.size() / 2];
  }
  std::printf("floor: the median first paint %.0f ms after the program started (goal of ours at "
              "most 500 ms)\n",
              median.painted);
  return median;
}

// Each of the shell's steps against the floor's: what of the start is the shell's own.
void PrintOverTheFloor(const char* who, const StartSteps& s, const StartSteps& floor) {
  std::printf(
      "%s over the floor's medians: main entered %+.0f ms, GTK ready %+.0f, window and web view "
      "made %+.0f, load asked %+.0f, the navigation %+.0f, painted %+.0f (after the navigation "
      "%+.0f)\n",
      who, s.main - floor.main, s.ready - floor.ready, s.view - floor.view,
      s.loading - floor.loading, s.navigation - floor.navigation, s.painted - floor.painted,
      (s.painted - s.navigation) - (floor.painted - floor.navigation));
}

struct Options {
  size_t size = size_t{1} << 30;
  int settle_s = 60;
  bool transfers = true;
  bool timeline = false;
  fs::path maps;     // no mappings written when empty
  fs::path program;  // this build's when empty
  fs::path miner = ZELK_MINER_BIN;  // the program's miner (its upload sidecar)
  fs::path interface = fs::path(ZELK_TEST_EMBEDDED_INDEX).parent_path();
};

int Run(const Options& o) {
  const size_t size = o.size;
  const int settle_s = o.settle_s;
  const fs::path artifacts = fs::path(ZELK_TEST_ARTIFACTS);
  fs::create_directories(artifacts);
  std::printf("machine: load average %.1f on %u cores\n", Load(),
              std::thread::hardware_concurrency());

  // The floor: GTK and WebKit alone. Its first run also starts the session's accessibility bus,
  // which every later program here finds running, as on a person's desktop.
  const StartSteps floor = WindowFloor();

  // The reference: the same shell showing a blank page.
  Sample blank;
  std::optional<long> blank_own_kb;
  {
    TempHome home("memory-blank");
    const fs::path page = home.Path() / "blank";
    fs::create_directories(page);
    WriteFile(page / "index.html",
              "<!doctype html><html><head><meta charset=\"utf-8\"><title>blank</title></head>"
              "<body><script src=\"./painted.js\"></script></body></html>");
    WriteFile(page / "painted.js", kBlankPaintProbe);
    const double spawned_ms = WallMs();
    AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", page.string()}}, {}, o.program);
    if (!app.WaitFor("loaded zelk-app://localhost/index.html", 90s))
      Fail("the blank page never loaded");
    const double loaded_ms = WallMs() - spawned_ms;
    const auto marks = ShellStartSteps(app.WaitFor("start marks ", 10s, true), spawned_ms);
    const auto painted = WaitReports(home, "blank-painted", 1, 60s);
    if (painted.empty()) Fail("the blank page was never painted");
    const json& p = painted[0];
    std::printf(
        "start of the same shell showing a blank page: painted %.0f ms after the program started "
        "(the program to the navigation %.0f ms, the page %.0f ms after it; the shell saw the "
        "document loaded at %.0f ms): what GTK and WebKit take before a page of ours can show\n",
        p.value("wallMs", 0.0) - spawned_ms, p.value("originMs", 0.0) - spawned_ms,
        p.value("pageMs", 0.0), loaded_ms);
    if (marks) {
      StartSteps steps = *marks;
      steps.navigation = p.value("originMs", 0.0) - spawned_ms;
      steps.painted = p.value("wallMs", 0.0) - spawned_ms;
      PrintStartSteps("the blank page's start", steps);
      PrintOverTheFloor("the blank page's start", steps, floor);
    }
    Sampler sampler(app.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(settle_s / 2));
    sampler.Phase("blank");
    std::this_thread::sleep_for(10s);
    blank = Pick(sampler.Of("blank"), 8, false);
    blank_own_kb = OwnPagesKb(app.Pid());
    WriteMaps(app.Pid(), o.maps, "blank");
    app.Send("quit");
    (void)app.WaitExit(60s);
  }

  TempHome home("memory");
  NodeNet net(home.Path(), {kOwnerKey});
  if (!net.Start()) Fail("the network did not start:\n" + net.Logs());
  const std::string agent_line =
      LastLineOf(std::string("cd ") + ZELK_UI_DIR + " && node test/e2e/shellAgentKey.mjs " +
                 net.Gateway() + " 0x" + kOwnerKey);
  const json agent = json::parse(agent_line, nullptr, false);
  if (!agent.is_object() || !agent.contains("address")) Fail("no agent key: " + agent_line);
  std::string sealed;
  if (!SealKey(home, kOwnerKey, &sealed)) Fail("the key could not be sealed");
  json state = OneWalletState(net.Gateway(), AddressOfKey(kOwnerKey));
  state["wallets"][0]["privateKey"] = "safe:" + sealed;
  state["selectedWalletId"] = "w1";
  state["assets"] = json::array();
  state["agentSecrets"] = json::array({agent});
  state["uploadForm"] = "separate";
  const fs::path page = SeededInterface(home, o.interface / "index.html", state, kPaintProbe);
  WriteFile(page / "first-paint-mark", "");
  // And the native side's copy of it, as the page's mirror left it at the last session's end:
  // an ordinary start reads it before the first frame.
  fs::create_directories(home.DataDir());
  const json kept = {{"version", 1}, {"keys", {{"zelk_desktop_state_v1", state.dump()}}}};
  WriteFile(home.DataDir() / "kept-state", kept_state::EncodeKeptState(kept.dump(), 1700000000));
  // Each file's size as a server would send it, read before the program starts: the opens
  // watched from then on are the shell's alone.
  std::map<std::string, size_t> gzip_sizes;
  for (const auto& entry : fs::recursive_directory_iterator(page)) {
    if (entry.is_regular_file()) {
      gzip_sizes[fs::relative(entry.path(), page).string()] = GzipSize(entry.path());
    }
  }
  FolderOpens opens(page);

  SidecarReaper reaper(net.Gateway());
  const double spawned_ms = WallMs();
  AppProcess app(home.Path(),
                 {{"ZELK_DESKTOP_ASSETS_DIR", page.string()},
                  {"ZELK_DESKTOP_TIMEOUT_MS", "3600000"},
                  {"ZELK_DESKTOP_FIND_MS", "60000"},
                  {"OSTREL_MINER_BIN", o.miner.string()},
                  {"OSTREL_MINER_ALLOW_CUSTOM", "1"}},
                 {}, o.program);
  Sampler sampler(app.Pid(), o.timeline);
  if (!app.WaitFor("loaded zelk-app://localhost/index.html", 90s))
    Fail("the interface never loaded");
  const double loaded_ms = WallMs() - spawned_ms;
  const auto marks = ShellStartSteps(app.WaitFor("start marks ", 10s, true), spawned_ms);
  const auto painted = WaitReports(home, "overview-painted", 1, 60s);
  if (painted.empty()) Fail("the overview was never painted");
  const double paint_ms = painted[0].value("wallMs", 0.0) - spawned_ms;
  std::vector<FolderOpens::Open> after_mark;
  std::vector<FolderOpens::Open> fetched = FetchedBeforeThePaint(opens, &after_mark);
  if (fetched.empty()) Fail("the shell never served the page's paint mark, or nothing before it");
  const FolderOpens::Open mark = fetched.back();
  fetched.pop_back();
  size_t fetched_gzip = 0, fetched_fonts = 0;
  std::string names;
  for (const FolderOpens::Open& open : fetched) {
    const fs::path file = page / open.name;
    (file.extension() == ".woff2" ? fetched_fonts : fetched_gzip) += gzip_sizes[open.name];
    names += " " + open.name;
  }
  const size_t index_gzip = gzip_sizes["index.html"];
  const json& p = painted[0];
  const auto splash = WaitReports(home, "splash-painted", 1, 30s);
  if (splash.empty()) Fail("the splash was never painted");
  // What a person sees first: the window's first frame, the splash over the frame.
  std::printf(
      "start: the first frame (the splash over the frame) painted %.0f ms after the program "
      "started (the page %.0f ms after its navigation; goal at most 500 ms after the start)\n",
      splash[0].value("wallMs", 0.0) - spawned_ms, splash[0].value("pageMs", 0.0));
  std::printf("start: at the first frame the document was %s (\"complete\": the frame waited for "
              "its load event)\n",
              splash[0].value("state", std::string("?")).c_str());
  std::printf(
      "start: the overview painted under the splash %.0f ms after the program started (the page "
      "%.0f ms after its navigation); before it the page fetched %zu file(s) besides the "
      "document: %.1f KiB gzip of scripts, styles and texts with the document (goal at most "
      "150 KiB), fonts %.1f KiB more:%s\n",
      paint_ms, p.value("pageMs", 0.0), fetched.size(),
      static_cast<double>(fetched_gzip + index_gzip) / 1024, fetched_fonts / 1024.0, names.c_str());
  // From the start: the window's page loaded as the shell saw it, and the navigation's start;
  // from the navigation's start, as the page saw it, each step to the overview's paint.
  // A document the shell handed over with the load was fetched by no request of its own.
  const double document_ms = p.value("documentMs", -1.0);
  const std::string document =
      document_ms >= 0 ? "document fetched " + std::to_string(std::lround(document_ms)) + " ms"
                       : std::string("the document came with the load");
  std::printf(
      "start, step by step: the program to the navigation %.0f ms, the shell saw the document "
      "loaded at %.0f ms; from the navigation: %s, its script run %.0f ms, "
      "first contentful paint %.0f ms, overview put in %.0f ms, painted %.0f ms\n",
      p.value("originMs", 0.0) - spawned_ms, loaded_ms, document.c_str(),
      p.value("scriptMs", -1.0), p.value("contentfulMs", -1.0), p.value("insertedMs", 0.0),
      p.value("pageMs", 0.0));
  // When the shell opened each file to serve it, from the navigation's start: the page's
  // requests one after the other (a file asked for once another has run comes after it).
  std::string waterfall;
  for (const FolderOpens::Open& open : fetched) {
    waterfall += " " + open.name + " " +
                 std::to_string(std::lround(open.wall_ms - p.value("originMs", 0.0)));
  }
  std::printf(
      "start, the page's files as the shell opened them, ms after the navigation (the first "
      "frame %.0f, the overview put in %.0f, painted %.0f, its mark opened %.0f):%s\n",
      splash[0].value("pageMs", 0.0), p.value("insertedMs", 0.0), p.value("pageMs", 0.0),
      mark.wall_ms - p.value("originMs", 0.0), waterfall.c_str());
  if (marks) {
    StartSteps steps = *marks;
    steps.navigation = p.value("originMs", 0.0) - spawned_ms;
    steps.painted = splash[0].value("wallMs", 0.0) - spawned_ms;
    PrintStartSteps("start of the interface (its first frame)", steps);
    PrintOverTheFloor("start of the interface (its first frame)", steps, floor);
  }

  // The overview's figures, which wait for the node's first answers.
  const auto figures = WaitReports(home, "figures-shown", 1, 30s);
  if (figures.empty()) {
    std::printf("start: the overview's figures were not shown within 30 s\n");
  } else {
    // The files the page asked for after the paint's mark, before the figures came (the chunks
    // the first frame did not need, started once it was painted).
    std::string after;
    size_t after_count = 0;
    std::vector<FolderOpens::Open> taken = opens.Take();
    after_mark.insert(after_mark.end(), std::make_move_iterator(taken.begin()),
                      std::make_move_iterator(taken.end()));
    for (const FolderOpens::Open& open : after_mark) {
      if (open.wall_ms > figures[0].value("wallMs", 0.0)) break;
      ++after_count;
      after += " " + open.name + " " +
               std::to_string(std::lround(open.wall_ms - p.value("originMs", 0.0)));
    }
    std::printf("start, after the paint's mark and before the figures the shell opened %zu file(s), "
                "ms after the navigation:%s\n",
                after_count, after.c_str());
    std::printf(
        "start: the overview's figures (its block height) shown %.0f ms after the program started "
        "(%.0f ms after the overview's paint, %.0f after the navigation); the node asked before "
        "them, ms after the navigation: %s\n",
        figures[0].value("wallMs", 0.0) - spawned_ms,
        figures[0].value("shownMs", 0.0) - p.value("pageMs", 0.0),
        figures[0].value("shownMs", 0.0), figures[0].value("asked", json::array()).dump().c_str());
    if (const json marks = figures[0].value("marks", json::array()); !marks.empty()) {
      std::printf("start: the page's own marks before the figures, ms after the navigation: %s\n",
                  marks.dump().c_str());
    }
  }

  // The overview shows once the splash over it gives way.
  const auto gone = WaitReports(home, "splash-gone", 1, 30s);
  if (gone.empty()) Fail("the splash never gave way to the overview");
  std::printf(
      "start: the splash gave way to the overview %.0f ms after the program started (%.0f ms "
      "after the overview's paint), its fade over %.0f ms later\n",
      gone[0].value("wallMs", 0.0) - spawned_ms,
      gone[0].value("hiddenMs", 0.0) - p.value("pageMs", 0.0),
      gone[0].value("fadedMs", 0.0) - gone[0].value("hiddenMs", 0.0));

  std::this_thread::sleep_for(std::chrono::seconds(settle_s / 2));
  sampler.Phase("idle");
  // The idle page's processor time over as long a span as each settled one's: the page's polls
  // come every 15 s and cost it tens of milliseconds each, so a shorter span counts them or
  // misses them by chance, and idle would not be the same measure as the settled minutes.
  const ProcessorSpan idle_span(app.Pid());
  const auto idle_from = Clock::now();
  std::this_thread::sleep_for(10s);
  const Sample idle = Pick(sampler.Of("idle"), 8, false);
  const std::optional<long> idle_own_kb = OwnPagesKb(app.Pid());
  WriteMaps(app.Pid(), o.maps, "idle");
  std::vector<std::pair<std::string, std::optional<WebSplit>>> splits = {
      {"idle", SplitOfWeb(app.Pid())}};
  sampler.Phase("idle, its minute");
  std::this_thread::sleep_until(idle_from + std::chrono::seconds(std::max(settle_s, 10)));
  std::vector<std::pair<std::string, std::optional<double>>> busy = {
      {"idle", idle_span.MsPerSecond()}};

  std::vector<std::pair<std::string, Sample>> rows = {{"blank page", blank}, {"idle", idle}};
  std::vector<std::optional<long>> own_after_kb;  // each settled row's, as idle_own_kb
  std::vector<std::pair<std::string, std::string>> file_held;  // each settled row's
  const auto fail_log = [&] {
    std::string shown;
    for (const std::string& l : app.Lines()) shown += l + "\n";
    return shown + ReadFile(home.DataDir() / "renderer-errors.log") + "\n" + net.Logs();
  };
  if (o.transfers) {
    // A file of `size` pseudo-random bytes, written in pieces.
    const fs::path file = home.Path() / "field-archive.bin";
    {
      std::ofstream out(file, std::ios::binary);
      constexpr size_t kPiece = 16 << 20;
      for (size_t at = 0, i = 0; at < size; at += kPiece, ++i) {
        const std::string piece =
            RandomBytes(std::min(kPiece, size - at), static_cast<uint32_t>(i + 11));
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      }
    }
    auto copies = zelk::bench::FileCopies::Of(file);
    if (!copies) Fail(copies.error());
    const auto ask = [&](const std::string& line, const std::string& want) {
      const std::string got = app.Ask(line);
      if (got != want) Fail(line + ": " + got + "\n" + fail_log());
    };
    ask("click button Data", "click ok");
    ask("click button Upload", "click ok");
    if (AskUntilHolds(app, "read region Upload", "Choose an Agent Key", 60s)
            .find("Choose an Agent Key") == std::string::npos) {
      Fail("the upload form names no agent key\n" + fail_log());
    }
    ask("choose-files " + json(file.string()).dump(), "choose-files ok 1");
    ask("click button Choose files to upload", "click ok");
    if (!Printed(app, "chooser answered 1")) Fail("the file dialog was not answered");
    if (AskUntilHolds(app, "read region Upload", file.filename(), 60s).find(file.filename()) ==
        std::string::npos) {
      Fail("the form shows no file\n" + fail_log());
    }
    ask("click button Public", "click ok");
    if (!ShowsCost(AskUntil(app, "read region Upload", ShowsCost, 120s)))
      Fail("no cost\n" + fail_log());
    if (!o.maps.empty()) {
      // What the data page and its filled upload form hold before any byte moves, apart from
      // what the upload then leaves.
      sampler.Phase("upload form");
      std::this_thread::sleep_for(std::chrono::seconds(settle_s / 2) + 10s);
      WriteMaps(app.Pid(), o.maps, "upload-form");
      Print("upload form", Pick(sampler.Of("upload form"), 8, false));
    }
    ask("click button Upload", "click ok");
    ask("click button Start upload", "click ok");
    sampler.Phase("upload");
    const auto up_start = Clock::now();
    const std::string done =
        AskUntilHolds(app, "read main \"\"", "Completed", 3600s, kTransferAsk);
    if (done.find("Completed") == std::string::npos)
      Fail("the upload did not complete\n" + fail_log());
    const double up_s = std::chrono::duration<double>(Clock::now() - up_start).count();
    // A person done with a transfer goes back to the overview and leaves the program there, as
    // it was when idle was measured: the settled figure is what the transfer left behind, not
    // the data page's own memory beside the overview's.
    const auto to_overview = [&] {
      ask("click button Overview", "click ok");
      ask("read heading Overview", R"(read ok "Overview")");
    };
    to_overview();
    sampler.Phase("after upload");
    const ProcessorSpan after_upload_span(app.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(settle_s));
    busy.push_back({"after the upload", after_upload_span.MsPerSecond()});
    WriteMaps(app.Pid(), o.maps, "after-upload");
    splits.push_back({"after the upload", SplitOfWeb(app.Pid())});
    own_after_kb.push_back(OwnPagesKb(app.Pid()));
    rows.push_back({"upload (peak)", Pick(sampler.Of("upload"), 0, true)});
    rows.push_back(
        {"+" + std::to_string(settle_s) + " s", Pick(sampler.Of("after upload"), 8, false)});
    file_held.push_back({"after the upload", FileBytesHeld(app.Pid(), *copies)});

    ask("click button Data", "click ok");
    ask("click button " + file.filename().string(), "click ok");
    std::string click;
    for (auto deadline = Clock::now() + 120s; click != "click ok" && Clock::now() < deadline;
         std::this_thread::sleep_for(500ms)) {
      click = app.Ask("click button Download");
    }
    if (click != "click ok") Fail("no download button\n" + fail_log());
    sampler.Phase("download");
    const auto down_start = Clock::now();
    const std::string line =
        AskUntilHolds(app, R"(read status "Download complete")", "Downloaded to ", 3600s,
                      kTransferAsk);
    if (line.find("Downloaded to ") == std::string::npos)
      Fail("the download did not end\n" + fail_log());
    const double down_s = std::chrono::duration<double>(Clock::now() - down_start).count();
    to_overview();
    sampler.Phase("after download");
    const ProcessorSpan after_download_span(app.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(settle_s));
    busy.push_back({"after the download", after_download_span.MsPerSecond()});
    WriteMaps(app.Pid(), o.maps, "after-download");
    splits.push_back({"after the download", SplitOfWeb(app.Pid())});
    own_after_kb.push_back(OwnPagesKb(app.Pid()));
    rows.push_back({"download (peak)", Pick(sampler.Of("download"), 0, true)});
    rows.push_back(
        {"+" + std::to_string(settle_s) + " s", Pick(sampler.Of("after download"), 8, false)});
    file_held.push_back({"after the download", FileBytesHeld(app.Pid(), *copies)});
    std::printf("transfers: %.0f MiB up in %.1f s, back in %.1f s\n", size / kMiB, up_s, down_s);
    const std::string text = ReadText(line);
    const size_t at = text.find("Downloaded to ");
    if (at != std::string::npos) fs::remove(text.substr(at + 14, text.find('\n', at) - at - 14));
    fs::remove(file);
  }
  if (o.timeline) PrintTimeline(sampler.All());
  for (const auto& [name, s] : rows) Print(name, s);
  const double idle_mib = idle.Counted() / 1024.0;
  std::printf(
      "ratio idle / blank page: %.3f (goal at most 1.3); anonymous alone %.3f (%.1f / %.1f MiB)\n",
      static_cast<double>(idle.Counted()) / static_cast<double>(blank.Counted()),
      static_cast<double>(idle.CountedAnon()) / static_cast<double>(blank.CountedAnon()),
      idle.CountedAnon() / 1024.0, blank.CountedAnon() / 1024.0);
  if (blank_own_kb && idle_own_kb) {
    std::printf(
        "ratio idle / blank page with each page the program's processes hold counted once, "
        "whatever other programs share it: %.3f (%.1f / %.1f MiB)\n",
        static_cast<double>(*idle_own_kb) / static_cast<double>(*blank_own_kb),
        *idle_own_kb / 1024.0, *blank_own_kb / 1024.0);
  }
  for (size_t i = 2; i + 1 < rows.size(); i += 2) {
    const double peak = rows[i].second.Counted() / 1024.0;
    const double after = rows[i + 1].second.Counted() / 1024.0;
    std::printf(
        "%s: peak idle + %.1f MiB (goal at most + 256 MiB); after %s %.3f of idle (goal at most "
        "1.10)\n",
        rows[i].first.c_str(), peak - idle_mib, rows[i + 1].first.c_str(), after / idle_mib);
    const std::optional<long>& own = own_after_kb[i / 2 - 1];
    if (own && idle_own_kb) {
      std::printf("  after %s with each page counted once: %.3f of idle (%.1f MiB)\n",
                  rows[i + 1].first.c_str(),
                  static_cast<double>(*own) / static_cast<double>(*idle_own_kb), *own / 1024.0);
    }
  }
  for (const auto& [name, split] : splits) {
    if (!split) continue;
    std::printf(
        "web process anonymous %s: C heap %.1f MiB, compiled code %.1f, mappings of at most 1 MiB "
        "%.1f (%zu of them), the rest %.1f\n",
        name.c_str(), split->heap_kb / 1024.0, split->code_kb / 1024.0, split->small_kb / 1024.0,
        split->small_maps, split->rest_kb / 1024.0);
  }
  for (const auto& [name, held] : file_held) {
    std::printf("the file's bytes still held %s (pages at least half of them): %s\n", name.c_str(),
                held.c_str());
  }
  for (const auto& [name, ms] : busy) {
    if (!ms) continue;
    std::printf("web process processor time %s: %.1f ms a second\n", name.c_str(), *ms);
  }
  std::printf("machine: load average %.1f\n", Load());
  app.Send("quit");
  (void)app.WaitExit(60s);
  return 0;
}

}  // namespace
}  // namespace zelk::desktop::testing

int main(int argc, char** argv) {
  // Each figure shows as it is measured, whether the output is a terminal or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  zelk::desktop::testing::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      o.size = std::stoull(argv[++i]);
    } else if (a == "--settle" && i + 1 < argc) {
      o.settle_s = std::stoi(argv[++i]);
    } else if (a == "--no-transfers") {
      o.transfers = false;
    } else if (a == "--timeline") {
      o.timeline = true;
    } else if (a == "--maps" && i + 1 < argc) {
      o.maps = argv[++i];
    } else if (a == "--program" && i + 1 < argc) {
      o.program = argv[++i];
    } else if (a == "--interface" && i + 1 < argc) {
      o.interface = argv[++i];
    } else if (a == "--miner" && i + 1 < argc) {
      o.miner = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--size BYTES] [--settle SECONDS] [--no-transfers] [--timeline]"
                   " [--maps DIR] [--program PATH] [--interface DIR] [--miner PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  return zelk::desktop::testing::Run(o);
}
