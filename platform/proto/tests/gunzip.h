// Gunzip for tests that read the compressed file descriptors of generated schemas.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/core/bytes.h"

namespace zelk::proto::testing {

// The gzip stream `in`, decompressed.
inline std::string Gunzip(core::ByteView in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out;
  char buf[4096];
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

}  // namespace zelk::proto::testing
