// The texts and limits the multisig module stores and compares: its name, the proposal
// statuses, the event types, the caps of the wallet registry and of a proposal, and the
// derivations of wallet addresses and proposal ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/encoding/account_address.h"

namespace zelk::multisig {

inline constexpr std::string_view kModuleName = "multisig";
inline constexpr std::string_view kStoreName = "multisig";

inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusExecuted = "executed";
inline constexpr std::string_view kStatusCancelled = "cancelled";
// True for exactly the three statuses (case counts).
bool IsKnownStatus(std::string_view status);

inline constexpr int64_t kMaxWallets = 100000;
inline constexpr int64_t kMaxWalletsPerMember = 32;
inline constexpr int64_t kMaxProposalMessages = 50;
// Genesis bounds each wallet's members to this range (creation by transaction allows 1 up to
// the parameter max_members).
inline constexpr int64_t kGenesisMinMembers = 2;
inline constexpr int64_t kGenesisMaxMembers = 16;
inline constexpr uint32_t kDefaultMaxMembers = 20;

// A pending proposal at its wallet's current nonce holds the wallet's only proposal slot; once
// it is this old (seconds since its creation), any member may cancel it at once, so that one
// member cannot keep the slot busy for ever. One week: long enough for members in any time
// zone to approve, well above the day that is the least a wallet should wait.
inline constexpr int64_t kStaleProposalSeconds = 7 * 24 * 3600;

inline constexpr std::string_view kEventCreateWallet = "ostrel.multisig.create_wallet";
inline constexpr std::string_view kEventExecute = "ostrel.multisig.execute";
inline constexpr std::string_view kEventCancelVote = "ostrel.multisig.cancel_vote";

// The wallet's account address: the first 20 bytes of SHA-256("ostrel-multisig|" + id). It
// follows from the label alone (wallet addresses are part of the chain's contract), so anyone
// may take a label before the wallet its users meant is created.
encoding::AccountAddress DeriveAddress(std::string_view wallet_id);
std::string DeriveAddressText(std::string_view wallet_id);

// "prop_" and the first 12 lower-case hex digits of SHA-256(wallet_id + "|" + nonce).
std::string ProposalID(std::string_view wallet_id, uint64_t nonce);

// True for "0x" and 40 hexadecimal digits of either case (the legacy namespace of ids).
bool isLegacyAddressID(std::string_view id);

}  // namespace zelk::multisig
