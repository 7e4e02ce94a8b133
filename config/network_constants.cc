#include "config/network_constants.h"

#include "platform/core/strconv.h"

namespace zelk::config {

namespace {

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The text without Unicode white space at both ends.
std::string_view TrimSpace(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    core::Rune r = core::DecodeRune(text, i);
    if (!(r.valid && IsSpace(r.value))) {
      if (begin == text.size()) begin = i;
      end = i + r.size;
    }
    i += r.size;
  }
  return begin == text.size() ? std::string_view() : text.substr(begin, end - begin);
}

}  // namespace

NetworkConstants ForChainID(std::string_view chain_id) {
  if (chain_id == kTestnetChainID) {
    NetworkConstants c;
    c.EVMChainID = 62026;
    c.Account1 = "cosmos1zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3pahzj0";
    c.Account2 = "cosmos1yg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zwqjy6c";
    c.Account3 = "cosmos1xvenxvenxvenxvenxvenxvenxvenxvenu79e02";
    c.AmountWei = "500000000000000000000";  // 500 OST, the default minimum miner stake
    c.Account4 = c.Account3;
    return c;
  }
  if (TrimSpace(chain_id) == kMainnetChainID) {
    NetworkConstants c;
    c.EVMChainID = 620;
    return c;
  }
  return NetworkConstants{};
}

}  // namespace zelk::config
