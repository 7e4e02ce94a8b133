/*
 * Ties the kept state file to the page's two commands and holds, between them, the document read
 * at start. ReadAtStart peeks at the files and may leave its document in start_document_;
 * state_kept takes it once or else reads the file, and state_keep drops it before it writes. Paths
 * put aside gather in set_aside_ and go out with each state_kept answer. Both members are guarded
 * by mu_, which is not held during file work.
 */
#include "clients/desktop/src/kept_state/kept_state_commands.h"

#include <ctime>
#include <utility>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/kept_state/kept_appearance.h"
#include "clients/desktop/src/kept_state/webview_storage_check.h"
#include "platform/core/status_macros.h"
#include "platform/os/atomic_write.h"

namespace zelk::desktop::kept_state {
namespace {

using nlohmann::json;

int64_t NowUnix() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

KeptState::KeptState(std::filesystem::path data_dir, os::FileSystem& fs)
    : data_dir_(std::move(data_dir)), file_(data_dir_, fs) {}

void KeptState::CheckWebviewStorage() {
  for (std::string& path :
       SetAsideUnreadableLocalStorage(LocalStorageDir(data_dir_ / "webview"), NowUnix())) {
    NoteSetAside(std::move(path));
  }
}

std::optional<std::string> KeptState::ReadAtStart() {
  std::optional<KeptDocument> doc = file_.Peek();
  if (!doc) return std::nullopt;
  std::optional<std::string> appearance = KeptAppearance(doc->body);
  // Held only for the current generation: a previous one means the current file is missing or
  // damaged, and state_kept must then go through Read, which renames a damaged file aside. The
  // appearance is returned either way.
  if (doc->generation == "current") {
    core::MutexLock lock(mu_);
    start_document_ = std::move(doc);
  }
  return appearance;
}

std::optional<KeptDocument> KeptState::TakeStartDocument() {
  core::MutexLock lock(mu_);
  // A moved-from optional still counts as holding a value; the exchange leaves it empty, so a
  // second call gets nothing.
  return std::exchange(start_document_, std::nullopt);
}

void KeptState::DropStartDocument() {
  core::MutexLock lock(mu_);
  start_document_.reset();
}

std::vector<std::string> KeptState::SetAside() const {
  core::MutexLock lock(mu_);
  return set_aside_;
}

void KeptState::NoteSetAside(std::string path) {
  core::MutexLock lock(mu_);
  set_aside_.push_back(std::move(path));
}

std::vector<Command> KeptStateCommands(std::shared_ptr<KeptState> state) {
  std::vector<Command> out;
  out.push_back({"state_keep", true, [state](const json& args) -> core::Result<json> {
                   ASSIGN_OR_RETURN(std::string document, ArgText(args, "state_keep", "document"));
                   // Dropped before the write, so that even after a failed write the next
                   // state_kept answers from the file.
                   state->DropStartDocument();
                   RETURN_IF_ERROR(state->File().Write(document, NowUnix()));
                   return nullptr;
                 }});
  out.push_back({"state_kept", true, [state](const json& args) -> core::Result<json> {
                   ASSIGN_OR_RETURN(auto unreadable,
                                    ArgOptionalText(args, "state_kept", "unreadable"));
                   const int64_t now = NowUnix();
                   if (unreadable && !unreadable->empty()) {
                     const std::filesystem::path aside =
                         AsideName(state->DataDir() / "page-state", now);
                     // An error here returns before the start document is taken, so it is still
                     // there for the next state_kept.
                     RETURN_IF_ERROR(os::WriteFileAtomic(aside.string(), *unreadable));
                     state->NoteSetAside(aside.string());
                   }
                   std::vector<std::string> files_aside;
                   std::optional<KeptDocument> doc = state->TakeStartDocument();
                   if (!doc) doc = state->File().Read(now, files_aside);
                   // Noted before the answer is built, so its setAside already names the files
                   // this read moved.
                   for (std::string& p : files_aside) state->NoteSetAside(std::move(p));
                   json answer = {{"document", nullptr},
                                  {"generation", nullptr},
                                  {"savedAtUnix", nullptr},
                                  {"setAside", state->SetAside()}};
                   if (doc) {
                     answer["document"] = std::move(doc->body);
                     answer["generation"] = doc->generation;
                     answer["savedAtUnix"] = doc->saved_at_unix;
                   }
                   return answer;
                 }});
  return out;
}

}  // namespace zelk::desktop::kept_state
