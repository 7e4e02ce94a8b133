/*
 * Checks that ModuleAddressBech32 turns a module's name, with no other input, into the account
 * address text known for that module.
 */
#include "platform/chain/module_address.h"

#include <gtest/gtest.h>

namespace zelk::chain {
namespace {

// Published module account addresses of the Cosmos Hub.
TEST(ModuleAddressTest, KnownModuleAccounts) {
  struct Case {
    const char* module;
    const char* bech32;
  };
  const Case cases[] = {
      {"fee_collector", "cosmos17xpfvakm2amg962yls6f84z3kell8c5lserqta"},
      {"distribution", "cosmos1jv65s3grqf6v6jl3dp4t6c9t9rk99cd88lyufl"},
      {"bonded_tokens_pool", "cosmos1fl48vsnmsdzcv85q5d2q4z5ajdha8yu34mf0eh"},
      {"not_bonded_tokens_pool", "cosmos1tygms3xhhs3yv487phx3dw4a95jn7t7lpm470r"},
      {"gov", "cosmos10d07y265gmmuvt4z0w9aw880jnsr700j6zn9kn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    // The full text is compared, so the prefix and the checksum have to be right as well as the
    // address itself.
    EXPECT_EQ(ModuleAddressBech32(c.module), c.bech32);
  }
}

}  // namespace
}  // namespace zelk::chain
