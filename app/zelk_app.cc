#include "app/zelk_app.h"

#include "platform/core/status_macros.h"

namespace zelk::app {

ZelkApp::ZelkApp() {
  accounts_.DeclareModule("feepool", chain::kPermReceive);
  accounts_.DeclareModule("fee_collector", chain::kPermReceive | chain::kPermSend);
}

core::Status ZelkApp::Start() {
  for (chain::Module* m : std::initializer_list<chain::Module*>{
           &accounts_, &bank_, &feegrant_, &authz_, &staking_, &evm_, &agentkey_}) {
    RETURN_IF_ERROR(app_.Add(*m));
  }
  return app_.Start();
}

}  // namespace zelk::app
