// A fresh directory under the system's temporary folder for one test, removed afterwards.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace zelk::miner::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> next{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("zelk-store-" + std::to_string(::getpid()) + "-" + std::to_string(next++)))
                .string();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zelk::miner::testing
