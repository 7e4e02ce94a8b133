// The launch record of a miner child: everything needed to start it again for an automatic
// restart. It holds the wallet's private key in clear text for as long as it exists, and
// overwrites it with zeros when it is destroyed or assigned over.
#pragma once

#include <string>
#include <vector>

#include "clients/desktop/src/mining/config/miner_program.h"

namespace zelk::desktop::mining {

// Overwrites the text's bytes with zeros (not optimised away) and empties it.
void ZeroizeString(std::string& text);

struct MinerLaunch {
  std::string program;
  std::vector<std::string> args;  // without the program name
  std::string working_dir;
  std::string key;  // "0x" and 64 hex digits; never logged, never an argument
  std::string addr;
  std::string endpoint;
  std::string miner_address;
  std::string data_dir;
  EnvMap env;  // the child's whole environment
  // "": the child's standard output and error are pipes to the client; else both are appended
  // to this file (output_file.h), which outlives the client.
  std::string output_file;

  MinerLaunch() = default;
  MinerLaunch(const MinerLaunch&) = default;
  MinerLaunch& operator=(const MinerLaunch& other) {
    if (this != &other) {
      ZeroizeString(key);
      MinerLaunch copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  MinerLaunch(MinerLaunch&& other) noexcept = default;
  MinerLaunch& operator=(MinerLaunch&& other) noexcept {
    if (this != &other) {
      ZeroizeString(key);
      program = std::move(other.program);
      args = std::move(other.args);
      working_dir = std::move(other.working_dir);
      key = std::move(other.key);
      addr = std::move(other.addr);
      endpoint = std::move(other.endpoint);
      miner_address = std::move(other.miner_address);
      data_dir = std::move(other.data_dir);
      env = std::move(other.env);
      output_file = std::move(other.output_file);
    }
    return *this;
  }
  ~MinerLaunch() { ZeroizeString(key); }
};

}  // namespace zelk::desktop::mining
