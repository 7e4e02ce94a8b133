// The storage module's quote of an intent (the storage fee it locks, the create-intent fee and
// the service total) against testing/vectors/storage_fee_quotes.json. The desktop interface
// quotes uploads locally from the same parameters and is checked against the same file
// (clients/desktop/ui/src/uploads/feeQuotes.test.ts), so what it tells the user matches what
// the chain charges. With ZELK_WRITE_STORAGE_QUOTES=1 the test writes the file's outputs instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/bigint.h"
#include "testing/vectors/vector_file.h"
#include "x/storage/keeper/money/economics/quotes.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"
#include "x/storage/types/params/fees.h"
#include "x/storage/types/params/params_defaults.h"

namespace zelk::storage::keeper::econtest {
namespace {

using nlohmann::json;

constexpr const char* kQuotesFile = "testing/vectors/storage_fee_quotes.json";

proto::BigIntField VectorAmount(const json& o, const char* key) {
  if (!o.contains(key)) return std::nullopt;
  return core::BigInt(o.at(key).get<std::string>());
}

// The parameters of a case, written as the gateway's /params answer writes them, over the
// defaults for everything a quote does not read.
Params CaseParams(const json& given) {
  Params p = DefaultParams();
  p.BaseFeePerBytePerDay = VectorAmount(given, "base_fee_per_byte_per_day");
  p.FixedFeePerIntent = VectorAmount(given, "fixed_fee_per_intent");
  p.CreateIntentFeePerGib = VectorAmount(given, "create_intent_fee_per_gib");
  const json& fees = given.at("service_fees");
  p.ServiceFees.CreateIntent = VectorAmount(fees, "create_intent");
  p.ServiceFees.BatchCommit = VectorAmount(fees, "batch_commit");
  p.ServiceFees.Finalize = VectorAmount(fees, "finalize");
  return p;
}

TEST(StorageFeeQuoteVectorsTest, QuotesMatchTheSharedFile) {
  const bool write = std::getenv("ZELK_WRITE_STORAGE_QUOTES") != nullptr;
  json doc = vectors::VectorFile(kQuotesFile);
  ASSERT_TRUE(doc.is_object());
  ASSERT_FALSE(doc["quotes"].empty());
  for (json& e : doc["quotes"]) {
    SCOPED_TRACE(e.at("name").get<std::string>());
    EconomicsChain chain;
    const Params p = CaseParams(e.at("params"));
    chain.StoreParams(p);
    chain::Context c = chain.Ctx();
    const int64_t size = e.at("file_size").get<int64_t>();
    const int64_t duration = e.at("duration_seconds").get<int64_t>();
    auto quote = Quote(chain.K(), c, size, duration);
    ASSERT_TRUE(quote.has_value()) << quote.error().Text();
    ASSERT_TRUE(quote->storage_fee.has_value() && quote->service_fee.has_value());
    // The create fee as the intent's creation reads it from the stored (normalised) set.
    auto stored = GetParams(chain.K(), c);
    ASSERT_TRUE(stored.has_value());
    auto create = CreateIntentFee(*stored, size);
    ASSERT_TRUE(create.has_value());
    const std::string deposit = core::ToDecimal(*quote->storage_fee);
    const std::string create_fee = core::ToDecimal(*create);
    const std::string service = core::ToDecimal(*quote->service_fee);
    if (write) {
      e["deposit_wei"] = deposit;
      e["create_intent_wei"] = create_fee;
      e["service_total_wei"] = service;
      continue;
    }
    EXPECT_EQ(deposit, e.at("deposit_wei").get<std::string>());
    EXPECT_EQ(create_fee, e.at("create_intent_wei").get<std::string>());
    EXPECT_EQ(service, e.at("service_total_wei").get<std::string>());
  }
  if (write) std::ofstream(vectors::SourcePath(kQuotesFile)) << doc.dump(2) << "\n";
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
