// demo-keygen KEYFILE: makes a throw-away miner key for a local run. Writes its 64 hexadecimal
// digits to KEYFILE (created new, mode 0600) and prints only the key's account address
// ("0x" and 40 lower-case digits) on standard output, so the key itself never reaches a
// terminal or a log.
#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo-keygen KEYFILE\n");
    return 2;
  }
  std::array<uint8_t, 32> secret{};
  for (;;) {
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
      std::fprintf(stderr, "demo-keygen: no random bytes\n");
      return 1;
    }
    auto key = zelk::eth::PrivateKey::FromBytes(zelk::core::ByteView(secret.data(), secret.size()));
    if (!key) continue;  // outside 1..n-1: draw again
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::perror("demo-keygen: create key file");
      return 1;
    }
    const std::string text =
        zelk::core::HexEncode(zelk::core::ByteView(secret.data(), secret.size())) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    secret.fill(0);
    if (!written) {
      std::perror("demo-keygen: write key file");
      return 1;
    }
    std::printf("%s\n", zelk::eth::LowerHex(zelk::eth::AddressOf(*key)).c_str());
    return 0;
  }
}
