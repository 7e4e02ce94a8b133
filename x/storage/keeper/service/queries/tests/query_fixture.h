// A keeper over an in-memory store with the storage Query service on a query router of its
// own, and writers of the records that the queries read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/chain/errors_registry.h"
#include "platform/chain/grpc_query_router.h"
#include "platform/core/bytes.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/collection_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/service/queries/query_server.h"
#include "x/storage/types/module/module_errors.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper::testing {

// What `Ask` hands back. `text` is filled when the router gave an error and `response` when `code`
// is OK, so a test checks `code` first: a default `response` looks just like an empty answer.
template <typename R>
struct Answered {
  uint32_t code = 0;
  std::string text;
  R response;
};

class QueryFixture : public ::testing::Test, public KeeperFixture {
 public:
  // EXPECT is used because gtest's ASSERT macros return from the enclosing function, which a
  // constructor does not allow. A failed registration therefore shows as a failed check and the
  // test still runs.
  QueryFixture() : server(keeper), router(errors) {
    EXPECT_TRUE(RegisterModuleErrors(errors).has_value());
    EXPECT_TRUE(RegisterStorageQueryServer(router, server).has_value());
  }

  // The router's answer to `method` with `request`, at the fixture's block time.
  template <typename Resp, typename Req>
  Answered<Resp> Ask(std::string_view method, const Req& request, int64_t time = kNow) {
    chain::Context ctx = Ctx(time);
    auto bytes = request.Marshal();
    // `Ask` returns a value, so ASSERT cannot be used here either.
    EXPECT_TRUE(bytes.has_value());
    chain::QueryAnswer a = router.Query(ctx, "/zelk.storage.Query/" + std::string(method), *bytes);
    Answered<Resp> out;
    out.code = a.code;
    if (a.error) out.text = a.error->Text();
    if (a.code == chain::kGrpcOk) {
      EXPECT_TRUE(out.response.Unmarshal(a.value).has_value());
    }
    return out;
  }

  // An intent id whose 32 bytes are `b`.
  static Hash Id(uint8_t b) {
    Hash h;
    h.fill(b);
    return h;
  }
  // The tag leads and `n` fills the last four bytes in big-endian order, so ids of one tag sort
  // bytewise by `n`. For `n` = 258 the last two bytes are 1 and 2.
  static Hash IdOf(uint32_t n, uint8_t tag = 0) {
    Hash h{};
    h[0] = tag;
    h[28] = static_cast<uint8_t>(n >> 24);
    h[29] = static_cast<uint8_t>(n >> 16);
    h[30] = static_cast<uint8_t>(n >> 8);
    h[31] = static_cast<uint8_t>(n);
    return h;
  }

  static Intent BasicIntent(const Address& owner) {
    Intent in;
    in.SchemaVersion = 2;
    in.Owner = owner;
    in.FileName = "file.bin";
    in.FileSize = 1000;
    in.Status = 1;
    in.StorageStatus = 1;
    return in;
  }

  void PutIntent(const Hash& id, const Intent& in) {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetIntent(keeper, ctx, id, in).has_value());
  }

  // `head` then each of `parts`, sized once and copied in.
  static core::Bytes KeyOf(std::initializer_list<uint8_t> head,
                           std::initializer_list<core::ByteView> parts) {
    size_t n = head.size();
    for (core::ByteView p : parts) n += p.size();
    core::Bytes key(n);
    size_t at = 0;
    for (uint8_t b : head) key[at++] = b;
    for (core::ByteView p : parts) {
      for (uint8_t b : p) key[at++] = b;
    }
    return key;
  }
  // For `v` = 2 and `width` = 4 the bytes are 00 00 00 02. `width` must be at most 8, since a
  // shift of 64 bits or more is undefined.
  static core::Bytes BigEndian(uint64_t v, int width) {
    core::Bytes out(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i)
      out[static_cast<size_t>(width - 1 - i)] = static_cast<uint8_t>(v >> (8 * i));
    return out;
  }

  // Writes the bytes as given, past the record encoders, so a test can also store keys and values
  // that do not decode.
  void PutRaw(const core::Bytes& key, const core::Bytes& value) {
    ASSERT_TRUE(Store().Set(key, value).has_value());
  }

  // Members are initialized in the order of declaration, whatever the initializer list says.
  // `errors` must stay above `router`, whose constructor takes it.
  chain::ErrorRegistry errors;
  StorageQueryServer server;
  chain::GrpcQueryRouter router;
};

}  // namespace zelk::storage::keeper::testing
