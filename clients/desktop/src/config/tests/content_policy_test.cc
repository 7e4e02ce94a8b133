/*
 * Pins the base policy's length and both its ends, then builds a response policy from one hash and
 * one nonce and checks their place, between the fixed script sources and style-src.
 */
#include "clients/desktop/src/config/content_policy.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

TEST(ContentPolicyTest, TheBasePolicyIsTheConfiguredText) {
  EXPECT_EQ(BaseContentPolicy().size(), 285u);
  EXPECT_TRUE(BaseContentPolicy().starts_with(
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src "));
  EXPECT_TRUE(BaseContentPolicy().ends_with("object-src 'none'; base-uri 'none'"));
}

TEST(ContentPolicyTest, ResponsesAddTheHashesAndANonceToScriptSources) {
  std::vector<std::string> hashes = {ScriptHashSource("abc")};
  EXPECT_EQ(hashes[0], "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  std::string policy = ResponseContentPolicy(hashes, "n0nce");
  EXPECT_NE(policy.find("; script-src 'self' 'wasm-unsafe-eval' "
                        "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=' 'nonce-n0nce'; "
                        "style-src"),
            std::string::npos)
      << policy;
  // 285 + 53 for the quoted hash + 1 for the space before it + 14 for the nonce with its space
  // gives 353, so nothing else was added.
  EXPECT_EQ(policy.size(), 285u + hashes[0].size() + 1 + std::string(" 'nonce-n0nce'").size());
}

}  // namespace
}  // namespace zelk::desktop
