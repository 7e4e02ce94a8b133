// The sidecar half of bench/upload_load.sh -sidecar: the same shards pushed through the upload
// sidecar (its HTTP handler and upload client, in this process) over libp2p to one miner
// host whose handler does what the miner's intake does with a whole shard: checks the shard
// hash, writes the file with an fsync and signs the receipt. A loopback gateway of its own
// hands out the upload plan that names that miner.
#pragma once

#include <string>
#include <vector>

namespace zelk::bench {

// MB/s of all uploads, `concurrency` at a time through one sidecar, with `store_dir` for the
// miner's files; a negative value after a failed upload (its error on standard error).
double SidecarUploadRate(const std::vector<std::string>& shards, size_t concurrency,
                         const std::string& store_dir);

}  // namespace zelk::bench
