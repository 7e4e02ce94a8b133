/*
 * Turns the JSON arguments of each download command into a call on one shared DownloadManager, and
 * the outcome into ordered JSON for the page. DownloadCommands builds the table once; Make ties
 * each body to the manager, and the body runs when the command is called. A body reads its
 * arguments first, and ASSIGN_OR_RETURN leaves with the error of the first bad one, so the manager
 * is not touched by a call with malformed arguments. Ranged downloads go to Ranged(), segment
 * uploads from the page to Shards(), and the list comes straight from the directory.
 */
#include "clients/desktop/src/downloads/download_commands.h"

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/downloads/files/download_list.h"
#include "clients/desktop/src/downloads/records/json_readers.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::downloads {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The records keep their members' order (the snapshots', the list items') on the way to the
// page.
ordered_json OrNull(const std::optional<ordered_json>& value) {
  // An empty optional becomes a successful answer of null, not an error, so the page can tell
  // "nothing under this id" from a failed command.
  return value ? *value : ordered_json(nullptr);
}

ordered_json Array(const std::vector<ordered_json>& items) {
  // Starting from array() makes an empty list come out as []; a default-constructed value would be
  // null.
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

using Body = std::function<core::Result<ordered_json>(DownloadManager&, const json&)>;

Command Make(const char* name, bool async, std::shared_ptr<DownloadManager> manager, Body body) {
  // The lambda keeps its own shared_ptr, so the manager lives as long as any command made from it,
  // and the reference given to the body stays valid for the whole call.
  return Command{name, async, [manager, body](const json& args) { return body(*manager, args); }};
}

// The intent_id argument: absent or null is empty text, which names no download.
core::Result<std::string> IntentArg(const json& args, const char* command) {
  // Only an absent value turns into empty text below; an error from the reader goes back to the
  // caller as it is.
  ASSIGN_OR_RETURN(auto id, ArgOptionalText(args, command, "intent_id"));
  return id.value_or("");
}

}  // namespace

std::vector<Command> DownloadCommands(std::shared_ptr<DownloadManager> manager) {
  std::vector<Command> out;
  out.push_back(Make("downloads_start", true, manager,
                     [](DownloadManager& m, const json& args) -> core::Result<ordered_json> {
                       ASSIGN_OR_RETURN(json options, ArgJson(args, "downloads_start", "options"));
                       // Plain json holds object keys sorted, while the manager works on
                       // ordered_json, so the options are converted before the call.
                       return m.Ranged().Start(OrderedJson(options));
                     }));
  out.push_back(Make("downloads_pause", true, manager,
                     [](DownloadManager& m, const json& args) -> core::Result<ordered_json> {
                       ASSIGN_OR_RETURN(std::string id, IntentArg(args, "downloads_pause"));
                       return OrNull(m.Ranged().Pause(id));
                     }));
  out.push_back(Make("downloads_cancel", true, manager,
                     [](DownloadManager& m, const json& args) -> core::Result<ordered_json> {
                       ASSIGN_OR_RETURN(std::string id, IntentArg(args, "downloads_cancel"));
                       return OrNull(m.Ranged().Cancel(id));
                     }));
  out.push_back(Make("downloads_status", false, manager,
                     [](DownloadManager& m, const json& args) -> core::Result<ordered_json> {
                       ASSIGN_OR_RETURN(std::string id, IntentArg(args, "downloads_status"));
                       return OrNull(m.Ranged().Status(id));
                     }));
  out.push_back(Make("downloads_list", true, manager,
                     [](DownloadManager& m, const json&) -> core::Result<ordered_json> {
                       // Works from the files in the directory, not from the sessions in memory,
                       // so downloads left unfinished by an earlier run are listed too.
                       return Array(ListDownloads(m.Dir()));
                     }));
  out.push_back(Make("downloads_active", true, manager,
                     [](DownloadManager& m, const json&) -> core::Result<ordered_json> {
                       // Asks the ranged downloads only; shard sessions are not part of this
                       // answer.
                       return Array(m.Ranged().Active());
                     }));
  out.push_back(Make("downloads_shard_start", true, manager,
                     [](DownloadManager& m, const json& args) -> core::Result<ordered_json> {
                       ASSIGN_OR_RETURN(json options,
                                        ArgJson(args, "downloads_shard_start", "options"));
                       return m.Shards().Start(OrderedJson(options));
                     }));
  out.push_back(Make("downloads_shard_write", true, manager,
                     [](DownloadManager& m, const json& args) -> core::Result<ordered_json> {
                       constexpr const char* kName = "downloads_shard_write";
                       ASSIGN_OR_RETURN(std::string id, IntentArg(args, kName));
                       // A missing segment_index counts as segment 0, but piece_offset is passed
                       // on as an optional, so the shard session can tell a missing offset from an
                       // offset of 0.
                       ASSIGN_OR_RETURN(auto index, ArgOptionalU64(args, kName, "segment_index"));
                       ASSIGN_OR_RETURN(auto piece, ArgOptionalU64(args, kName, "piece_offset"));
                       // The page's body route hands the bytes over as they are.
                       ASSIGN_OR_RETURN(const std::vector<uint8_t>* bytes,
                                        ArgOptionalBytes(args, kName, "data"));
                       // Raw bytes win: when "data" is present, data_base64 is not even read. The
                       // test is on the pointer, so an empty but present byte list still goes to
                       // WriteBytes as a write of no bytes.
                       if (bytes != nullptr) {
                         return m.Shards().WriteBytes(id, index.value_or(0), *bytes, piece);
                       }
                       ASSIGN_OR_RETURN(auto data, ArgOptionalText(args, kName, "data_base64"));
                       // With neither form of data given, Write receives empty text and decides
                       // the outcome itself.
                       return m.Shards().Write(id, index.value_or(0), data.value_or(""), piece);
                     }));
  out.push_back(Make("downloads_shard_finish", true, manager,
                     [](DownloadManager& m, const json& args) -> core::Result<ordered_json> {
                       ASSIGN_OR_RETURN(std::string id, IntentArg(args, "downloads_shard_finish"));
                       // Finish gives a full result, so an id without a session is answered by
                       // Finish itself and not turned into null here, unlike cancel and status.
                       return m.Shards().Finish(id);
                     }));
  out.push_back(Make("downloads_shard_cancel", true, manager,
                     [](DownloadManager& m, const json& args) -> core::Result<ordered_json> {
                       ASSIGN_OR_RETURN(std::string id, IntentArg(args, "downloads_shard_cancel"));
                       return OrNull(m.Shards().Cancel(id));
                     }));
  out.push_back(Make("downloads_shard_status", false, manager,
                     [](DownloadManager& m, const json& args) -> core::Result<ordered_json> {
                       ASSIGN_OR_RETURN(std::string id, IntentArg(args, "downloads_shard_status"));
                       return OrNull(m.Shards().Status(id));
                     }));
  return out;
}

}  // namespace zelk::desktop::downloads
