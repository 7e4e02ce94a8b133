/*
 * Writes a benchmark's stores to a directory and mounts them again in a later run. Maker reads the
 * saved rows into memory up front and returns a function that builds the store for a key:
 * LMDB-backed for the file key, in memory for the others. That function records a plain pointer to
 * each store it hands out, and Save reads the rows through those pointers, so the stores must
 * still be alive then. The stamp file marks a directory as complete: HoldsSavedState looks for it
 * first and then compares it fact by fact.
 */
#include "bench/saved_state.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "bench/state_sources.h"
#include "platform/core/status_macros.h"

namespace zelk::bench {

namespace {

constexpr std::string_view kStampFile = "stamp";
constexpr std::string_view kRowsFile = "stores.rows";
constexpr std::string_view kRowsMagic = "zelk saved stores 1\n";
constexpr std::string_view kUnknown = "unknown";

std::string In(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / name).string();
}

// Splits at the first ": ", so "a: b: c" gives the name "a" and the value "b: c". Lines without
// the separator are dropped, and a repeated name keeps its last value.
std::map<std::string, std::string> Facts(const std::string& text) {
  std::map<std::string, std::string> facts;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    facts[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return facts;
}

// The length goes out as four raw bytes in this machine's byte order, which GetBytes reads back
// the same way; a 3-byte key takes 7 bytes.
void PutBytes(std::ostream& out, core::ByteView b) {
  const uint32_t n = static_cast<uint32_t>(b.size());
  out.write(reinterpret_cast<const char*>(&n), sizeof n);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool GetBytes(std::istream& in, core::Bytes& b) {
  uint32_t n = 0;
  if (!in.read(reinterpret_cast<char*>(&n), sizeof n)) return false;
  // No row of a module store comes near this; a larger length is a damaged file.
  if (n > (uint32_t{64} << 20)) return false;
  b.resize(n);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(b.data()), n));
}

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "saved state: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

std::string StateSourcesRevision() { return ZELK_BENCH_STATE_SOURCES; }

std::string StampText(const std::vector<std::pair<std::string, std::string>>& facts) {
  std::string text;
  for (const auto& [name, value] : facts) text += name + ": " + value + "\n";
  return text;
}

core::Result<bool> HoldsSavedState(const std::string& dir, const std::string& stamp) {
  std::ifstream in(In(dir, kStampFile));
  if (!in) return false;
  std::ostringstream saved;
  saved << in.rdbuf();
  const std::map<std::string, std::string> had = Facts(saved.str()), want = Facts(stamp);
  for (const auto& [name, value] : want) {
    auto it = had.find(name);
    const std::string was = it == had.end() ? "missing" : it->second;
    if (was != value) {
      return core::Fail("the state saved in " + dir + " was made by another build: its " + name +
                        " is " + was + ", this run's " + value +
                        " (remove the directory or name another)");
    }
  }
  // The wanted facts have matched by here, so differing counts mean that the saved stamp has extra
  // names.
  if (had.size() != want.size()) {
    return core::Fail("the state saved in " + dir + " has facts this run does not make "
                      "(remove the directory or name another)");
  }
  // Checked even though the stamps agree: two different builds that both say "unknown" would match
  // each other.
  if (auto it = want.find("sources"); it == want.end() || it->second == kUnknown) {
    return core::Fail("this build does not know its sources' revision, so it cannot tell "
                      "whether the state saved in " + dir + " is its own");
  }
  return true;
}

StateStores::StateStores(std::string file_key, std::string scratch, uint64_t map_bytes)
    : file_key_(std::move(file_key)), scratch_(std::move(scratch)), map_bytes_(map_bytes) {}

core::Status StateStores::LoadRows(const std::string& dir) {
  const std::string path = In(dir, kRowsFile);
  std::ifstream in(path, std::ios::binary);
  std::string magic(kRowsMagic.size(), '\0');
  if (!in || !in.read(magic.data(), static_cast<std::streamsize>(magic.size())) ||
      magic != kRowsMagic) {
    return core::Fail("cannot read " + path);
  }
  // After the magic come the number of stores and, for each store, its name, its row count and its
  // key and value pairs, in the order Save writes them.
  uint32_t stores = 0;
  if (!in.read(reinterpret_cast<char*>(&stores), sizeof stores)) {
    return core::Fail("cannot read " + path);
  }
  for (uint32_t s = 0; s < stores; ++s) {
    core::Bytes name;
    uint64_t rows = 0;
    if (!GetBytes(in, name) || !in.read(reinterpret_cast<char*>(&rows), sizeof rows)) {
      return core::Fail(path + " ends early");
    }
    auto& kept = saved_rows_[std::string(name.begin(), name.end())];
    for (uint64_t r = 0; r < rows; ++r) {
      core::Bytes key, value;
      if (!GetBytes(in, key) || !GetBytes(in, value)) return core::Fail(path + " ends early");
      kept.emplace_back(std::move(key), std::move(value));
    }
  }
  return {};
}

chain::BlockDriver::StoreMaker StateStores::Maker(const std::string& saved_dir) {
  if (!saved_dir.empty()) {
    if (auto loaded = LoadRows(saved_dir); !loaded) Stop(loaded.error().Text());
  }
  // The returned function keeps `this`, so the StateStores must outlive it and stay at the same
  // address.
  return [this, saved_dir](const chain::StoreKey& key) -> std::unique_ptr<chain::KVStore> {
    if (key.Name() == file_key_) {
      auto store = saved_dir.empty()
                       ? LmdbStore::Open(scratch_, map_bytes_)
                       : LmdbStore::OpenCopy(In(saved_dir, key.Name() + ".mdb"), scratch_,
                                             map_bytes_);
      if (!store) Stop(store.error().Text());
      file_ = store->get();
      return std::move(*store);
    }
    auto store = std::make_unique<chain::MemoryStore>();
    if (auto it = saved_rows_.find(key.Name()); it != saved_rows_.end()) {
      for (const auto& [k, v] : it->second) {
        if (auto set = store->Set(k, v); !set) Stop(set.error().Text());
      }
      // The rows are handed over once, which frees their memory; a second store made under the
      // same name starts empty.
      saved_rows_.erase(it);
    }
    memory_[key.Name()] = store.get();
    return store;
  };
}

core::Status StateStores::Save(const std::string& dir, const std::string& stamp,
                               const std::function<core::Status(const std::string& dir)>& also) {
  if (file_ == nullptr) return core::Fail("saved state: nothing was mounted to save");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::Fail("saved state: cannot make " + dir + ": " + ec.message());
  const std::string lmdb = In(dir, file_key_ + ".mdb");
  // The stamp is first in this list, so a save cut short after its removal leaves a directory that
  // HoldsSavedState reports as holding nothing. Removing a file that is not there is no error.
  for (const std::string& old : {In(dir, kStampFile), lmdb, In(dir, kRowsFile)}) {
    std::filesystem::remove(old, ec);
    if (ec) return core::Fail("saved state: cannot remove " + old + ": " + ec.message());
  }
  RETURN_IF_ERROR(file_->SaveTo(lmdb));
  {
    std::ofstream out(In(dir, kRowsFile), std::ios::binary | std::ios::trunc);
    out.write(kRowsMagic.data(), static_cast<std::streamsize>(kRowsMagic.size()));
    const uint32_t stores = static_cast<uint32_t>(memory_.size());
    out.write(reinterpret_cast<const char*>(&stores), sizeof stores);
    for (const auto& [name, store] : memory_) {
      PutBytes(out, core::AsBytes(name));
      // The count goes ahead of the rows because LoadRows has no other way to tell where the next
      // store starts.
      const uint64_t rows = store->Size();
      out.write(reinterpret_cast<const char*>(&rows), sizeof rows);
      ASSIGN_OR_RETURN(auto it, store->Iterate({}, chain::Direction::kAscending));
      uint64_t written = 0;
      for (; it->Valid(); it->Next(), ++written) {
        PutBytes(out, it->Key());
        PutBytes(out, it->Value());
      }
      RETURN_IF_ERROR(it->Close());
      // With a count that differs from the rows written, LoadRows would take a row for the next
      // store's name, or the reverse.
      if (written != rows) return core::Fail("saved state: store " + name + " changed while saved");
    }
    // Stream errors stick, so this one test after the flush covers the writes above as well.
    if (!out.flush()) return core::Fail("saved state: cannot write " + In(dir, kRowsFile));
  }
  // An error from `also` returns before the stamp is written, so the directory stays without one.
  if (also) RETURN_IF_ERROR(also(dir));
  std::ofstream out(In(dir, kStampFile), std::ios::trunc);
  out << stamp;
  if (!out.flush()) return core::Fail("saved state: cannot write " + In(dir, kStampFile));
  return {};
}

}  // namespace zelk::bench
