/*
 * Checks blacklist parameters, genesis states, surface masks and pause texts, and decides by name
 * which messages may run during a pause. A check stops at its first failure, so the order of the
 * tests fixes which text a caller sees. The genesis check runs the parameter check, then the two
 * surface checks, then walks the list. The exemption lookups share one constant table, and nothing
 * is kept between calls.
 */
#include "x/txblacklist/types/rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "platform/core/bigint.h"
#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"
#include "x/txblacklist/types/surface.h"

namespace zelk::txblacklist {
namespace {

// The size has to match the number of names. A larger size would leave empty views at the end, and
// PauseExemptFullName("") would then answer true.
constexpr std::array<std::string_view, 17> kPauseExempt = {
    "zelk.txblacklist.v1.MsgUpdateTxBlacklist",
    "zelk.txblacklist.v1.MsgSetChainPaused",
    "zelk.txblacklist.v1.MsgSetSurfacePaused",
    "zelk.txblacklist.v1.MsgUpdateParams",
    "zelk.multisig.v1.MsgPropose",
    "zelk.multisig.v1.MsgApprove",
    "zelk.multisig.v1.MsgExecute",
    "zelk.multisig.v1.MsgCancel",
    "zelk.storage.MsgSubmitProof",
    "zelk.storage.MsgClaimRepair",
    "zelk.storage.MsgCompleteRepair",
    "zelk.storage.MsgCompleteDelete",
    "zelk.storage.MsgAnnounceProvider",
    "cosmos.gov.v1.MsgSubmitProposal",
    "cosmos.gov.v1.MsgVote",
    "cosmos.gov.v1.MsgVoteWeighted",
    "cosmos.gov.v1.MsgDeposit",
};

// Joins the cause's text into the message and also passes the cause on, so that Cause() still
// reaches the parse error. `what` must bring its own trailing space.
core::Status WrapAddressError(std::string_view what, std::string_view text,
                              const core::Error& cause) {
  return core::Fail(core::Error::WrapText(
      std::string(what) + core::Quote(text) + ": " + cause.Text(), cause));
}

}  // namespace

core::Status ValidateSurfaceMask(Surface mask) {
  if (mask == 0) return core::Fail("surface mask must not be empty");
  // For mask 0x11, 0x11 & ~0x0f leaves 0x10, so the mask is refused, and the text shows all of
  // 0x11.
  if ((mask & ~kDefinedSurfaces) != 0) {
    // The longest text, "0x" with eight digits and the final zero byte, takes 11 bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(mask));
    return core::Fail("unknown surface bits: " + std::string(hex));
  }
  return {};
}

core::Status ValidateSurfacePauseText(std::string_view reason, std::string_view check) {
  if (reason.size() > kMaxPauseReasonBytes) {
    return core::Fail("surface pause reason exceeds " + std::to_string(kMaxPauseReasonBytes) +
                      " bytes");
  }
  if (check.size() > kMaxPauseCheckBytes) {
    return core::Fail("surface pause check exceeds " + std::to_string(kMaxPauseCheckBytes) +
                      " bytes");
  }
  return {};
}

core::Status Validate(const v1::Params& p) {
  if (!p.Authority.empty()) {
    if (auto a = encoding::AccountBytesFromBech32(p.Authority); !a) {
      return WrapAddressError("txblacklist: invalid authority ", p.Authority, a.error());
    }
  }
  if (p.ExpectedSupply.has_value() && p.ExpectedSupply->sign() < 0) {
    return core::Fail("txblacklist: expected_supply must not be negative");
  }
  return {};
}

core::Status Validate(const v1::GenesisState& g) {
  if (auto s = Validate(g.Params); !s) return s;
  if (g.SurfacePause.Surfaces != 0) {
    if (auto s = ValidateSurfaceMask(g.SurfacePause.Surfaces); !s) return s;
    if (auto s = ValidateSurfacePauseText(g.SurfacePause.Reason, g.SurfacePause.Check); !s) {
      return s;
    }
  }
  // The views point into g.Blacklist, which outlives the set.
  std::set<std::string_view> seen;
  for (const std::string& entry : g.Blacklist) {
    if (auto a = encoding::AccountBytesFromBech32(entry); !a) {
      return WrapAddressError("txblacklist: invalid blacklist address ", entry, a.error());
    }
    if (!seen.insert(entry).second) {
      return core::Fail("txblacklist: duplicate blacklist address " + core::Quote(entry));
    }
  }
  return {};
}

std::span<const std::string_view> PauseExemptMsgNames() { return kPauseExempt; }

bool PauseExemptFullName(std::string_view full_name) {
  return std::find(kPauseExempt.begin(), kPauseExempt.end(), full_name) != kPauseExempt.end();
}

bool PauseExemptMsg(const proto::Message* msg) {
  return msg != nullptr && PauseExemptFullName(msg->FullName());
}

}  // namespace zelk::txblacklist
