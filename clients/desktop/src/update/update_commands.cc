/*
 * Exposes the installer to the dispatcher as one command, turning JSON arguments into an Install
 * call and its path into a JSON answer.
 */
#include "clients/desktop/src/update/update_commands.h"

#include "clients/desktop/src/command/args.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::update {

std::vector<Command> UpdateCommands(std::shared_ptr<UpdateInstaller> installer) {
  // The lambda holds its own shared_ptr, so the installer outlives the caller's reference while
  // this command exists.
  Command install{"update_install", true,
                  [installer](const nlohmann::json& args) -> core::Result<nlohmann::json> {
                    ASSIGN_OR_RETURN(std::string url, ArgText(args, "update_install", "url"));
                    ASSIGN_OR_RETURN(std::string sha256, ArgText(args, "update_install", "sha256"));
                    ASSIGN_OR_RETURN(std::string path, installer->Install(url, sha256));
                    return nlohmann::json{{"ok", true}, {"path", path}};
                  }};
  return {std::move(install)};
}

}  // namespace zelk::desktop::update
