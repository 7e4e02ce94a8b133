/*
 * Tests the chain id lookup twice over: first the EVM chain id for many spellings of the names,
 * then the whole records.
 */
#include "config/network_constants.h"

#include <gtest/gtest.h>

#include "platform/encoding/account_address.h"

namespace zelk::config {
namespace {

TEST(ForChainIDTest, EvmChainIds) {
  struct Case {
    const char* name;
    std::string chain_id;
    uint64_t evm;
  };
  // The no-break space is the two UTF-8 bytes C2 A0, so its entry passes only if trimming handles
  // white space beyond ASCII. Blanks around the testnet id must give 0, because that name is
  // compared untrimmed.
  const Case cases[] = {
      {"testnet", "zelk-testnet-v2", 62026},
      {"mainnet", "zelk-mainnet", 620},
      {"mainnet with blanks", " zelk-mainnet\n", 620},
      {"mainnet with tabs", "\tzelk-mainnet\r\n\t", 620},
      {"mainnet with a no-break space", "\xC2\xA0zelk-mainnet", 620},
      {"testnet with a blank in front", " zelk-testnet-v2", 0},
      {"testnet with a line feed behind", "zelk-testnet-v2\n", 0},
      {"testnet in capitals", "ZELK-TESTNET-V2", 0},
      {"mainnet in capitals", "ZELK-MAINNET", 0},
      {"empty", "", 0},
      {"blank", "  ", 0},
      {"older testnet", "zelk-testnet-v1", 0},
      {"inner blank", "zelk- mainnet", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ForChainID(c.chain_id).EVMChainID, c.evm);
  }
}

TEST(ForChainIDTest, RecordsOfTheKnownNetworks) {
  const NetworkConstants test = ForChainID("zelk-testnet-v2");
  EXPECT_EQ(test.AmountWei, "500000000000000000000");
  EXPECT_EQ(test.Account4, test.Account3);
  EXPECT_NE(test.Account1, test.Account2);
  EXPECT_NE(test.Account1, test.Account3);
  EXPECT_NE(test.Account2, test.Account3);
  // Decoding verifies the bech32 checksum, so a mistyped character in a built-in account shows up
  // here. Account4 is left out because it was found equal to Account3 above.
  for (const std::string& account : {test.Account1, test.Account2, test.Account3}) {
    SCOPED_TRACE(account);
    EXPECT_TRUE(encoding::AccountAddressFromBech32(account).has_value());
  }

  const NetworkConstants main = ForChainID("zelk-mainnet");
  // The parentheses around the braced record keep the macro from splitting it at its commas.
  EXPECT_EQ(main, (NetworkConstants{620, "", "", "", "", ""}));
  EXPECT_EQ(ForChainID("unknown"), NetworkConstants{});
  EXPECT_EQ(ForChainID(" zelk-testnet-v2"), NetworkConstants{});
}

}  // namespace
}  // namespace zelk::config
