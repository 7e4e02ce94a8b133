// The gateway's token contract reads in the node mode, from the EVM fake's token contracts on
// the node's committed state (platform/chain/fakes/fake_evm_keeper.h). Amounts are whole token
// units as decimal text: the integer part, a point and the fraction without trailing zeros
// but with at least one digit ("1.5", "0.0"), with no point for a token of 0 decimals.
// Addresses are "0x" and 40 lower-case digits.
//
//   GET /wasm/contracts                 {"contracts": [contract]}, in address order
//   GET /wasm/contracts/{addr}          contract: {"address", "contract_address", "standard"
//                                       ("erc20"), "name", "symbol", "decimals",
//                                       "total_supply", "label"}
//   GET /wasm/contracts/{addr}/kv       {"contract_address", "entries": {"address",
//                                       "standard", "name", "symbol", "decimals",
//                                       "total_supply", "bal:<holder>": balance, ...},
//                                       "next_key"}; holders in address order, at most
//                                       `limit` (1 to 1,000, default 1,000) after the holder
//                                       `after`; "next_key" is the last holder given when more
//                                       follow, else empty
//   GET /accounts/{addr}/tokens         {"address", "tokens": [{"address",
//                                       "contract_address", "standard", "name", "symbol",
//                                       "decimals", "balance"}]}: every token, with the
//                                       account's balance ("0" when it holds none)
// Errors: a contract address that is not "0x" and 40 hexadecimal digits answers 400 "invalid
// contract address", a contract that is no token 404 "contract not found", an account address
// of neither form 400 "invalid address", a bad `limit` or `after` 400 "invalid limit or
// after".
#pragma once

#include <optional>

#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {

std::optional<FakeReply> AnswerNodeTokenRoute(ChainNode& node, const RouteMatch& match,
                                              const FakeRequest& request);

// A base-unit amount as whole token units (above).
std::string TokenUnits(const core::BigInt& amount, uint32_t decimals);

}  // namespace zelk::fakenet
