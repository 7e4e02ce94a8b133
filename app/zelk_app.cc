#include "app/zelk_app.h"

#include "platform/chain/module_address.h"
#include "platform/core/status_macros.h"
#include "x/agentkey/types/spend_authorization.h"

namespace zelk::app {

namespace {

constexpr std::string_view kFeeDenom = "aost";

}  // namespace

ZelkApp::ZelkApp()
    : agentkey_(agentkey::KeeperServices{
          .accounts = &accounts_,
          .bank = &bank_,
          .authz = &authz_,
          .fee_grant = &feegrant_,
          .router = nullptr,
          .evm = &evm_,
          .authority = chain::ModuleAddressBech32("gov"),
          .fee_denom = std::string(kFeeDenom),
          .surface_pause = nullptr,
      }),
      moderation_(ostrel::KeeperServices{
          .storage = nullptr,
          .bank = &bank_,
          .multisig = nullptr,
          .authority = chain::ModuleAddressBech32("gov"),
          .denom = std::string(kFeeDenom),
      }) {
  accounts_.DeclareModule("feepool", chain::kPermReceive);
  accounts_.DeclareModule("fee_collector", chain::kPermReceive | chain::kPermSend);
  accounts_.DeclareModule("ostrel", chain::kPermReceive | chain::kPermSend | chain::kPermBurn);
}

core::Status ZelkApp::Start() {
  for (chain::Module* m : std::initializer_list<chain::Module*>{
           &accounts_, &bank_, &feegrant_, &authz_, &staking_, &evm_, &agentkey_,
           &moderation_}) {
    RETURN_IF_ERROR(app_.Add(*m));
  }
  RETURN_IF_ERROR(app_.Start());
  agentkey::SetAllowanceLedger(&agentkey_.Ledger());
  wired_ledger_ = true;
  return {};
}

ZelkApp::~ZelkApp() {
  if (wired_ledger_ && agentkey::GetAllowanceLedger() == &agentkey_.Ledger()) {
    agentkey::SetAllowanceLedger(nullptr);
  }
}

}  // namespace zelk::app
