/*
 * Hashes three known messages and compares each digest, as lowercase hex, with its published
 * value.
 */
#include "platform/core/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/hex.h"

namespace zelk::core {
namespace {

// Digests from FIPS 180-4's examples and the empty message.
TEST(Sha256Test, KnownDigests) {
  struct Case {
    const char* name;
    std::string input;
    const char* digest;
  };
  // The last message has 56 bytes: with the 0x80 byte and the 8-byte length it needs 65, one more
  // than a block, so padding spills into a second block.
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexEncode(Sha256(AsBytes(c.input))), c.digest);
  }
}

}  // namespace
}  // namespace zelk::core
