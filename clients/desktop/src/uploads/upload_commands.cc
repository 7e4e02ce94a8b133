/*
 * Builds the upload commands: each entry checks its JSON arguments and passes the work to the
 * bundle store, the upload sources or the sidecar manager. Files become readable either by being
 * picked in the native dialog, which puts them on the allowlist, or by being written chunk by
 * chunk into a bundle; the stat, read and hash commands go through the sources object built over
 * both. Direct uploads take a separate path, where held pieces and cancellations are keyed by the
 * request id. The commands share ownership of the objects they capture, so those live as long as
 * the commands do.
 */
#include "clients/desktop/src/uploads/upload_commands.h"

#include <sys/stat.h>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/mining/output_lines.h"
#include "clients/desktop/src/uploads/direct_upload.h"
#include "platform/core/base64.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::uploads {
namespace {

using Json = nlohmann::json;

// The last component of a path as text; "file" when it has none or it is not UTF-8.
std::string PickedName(const std::filesystem::path& p) {
  // A path that ends in a slash has an empty filename. The comparison finds names that ToValidUtf8
  // had to change; the answer is JSON, whose text must be UTF-8.
  const std::string name = p.filename().string();
  if (name.empty() || mining::ToValidUtf8(name) != name) return "file";
  return name;
}

}  // namespace

void UploadFiles::Setup() {
  allowlist.Load();
  // The clock is the one std::filesystem uses for write times, so ages need no conversion. The
  // limit of 604,800 seconds is seven days of 86,400.
  store.RemoveOlderThan(kBundleMaxAge, std::filesystem::file_time_type::clock::now());
}

Json PickFiles(FileDialog& dialog, SourceAllowlist& allowlist) {
  Json out = Json::array();
  std::vector<std::filesystem::path> kept;
  for (const std::filesystem::path& p : dialog.ChooseFiles()) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes with its target's size.
    // Folders, devices and files that have vanished since the choice are left out without an
    // error, and the answer can be shorter than the choice.
    if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    kept.push_back(p);
    out.push_back({{"name", PickedName(p)},
                   {"path", mining::ToValidUtf8(p.string())},
                   {"size", static_cast<uint64_t>(st.st_size)}});
  }
  if (!kept.empty()) {
    // The files stay readable for this run; each says that a later start will not know them.
    if (core::Status added = allowlist.AddChosen(kept); !added) {
      // A failed add does not fail the command. The paths were added in one call, so every entry
      // gets the same error text, under a key that is absent when the add succeeds.
      for (Json& entry : out) entry["notKept"] = added.error().Text();
    }
  }
  return out;
}

// The flag after each name is true for every command that the header marks as waits, pool or
// transfer; keep the two in step. ASSIGN_OR_RETURN leaves the lambda with the error at the first
// bad argument, before the store, the sources or the sidecar is touched.
std::vector<Command> UploadCommands(std::shared_ptr<UploadFiles> files,
                                    std::shared_ptr<UploadSidecarManager> sidecar,
                                    std::shared_ptr<FileDialog> dialog) {
  std::vector<Command> out;
  out.push_back({"uploads_pick_files", true, [files, dialog](const Json&) -> core::Result<Json> {
                   return PickFiles(*dialog, files->allowlist);
                 }});
  out.push_back({"uploads_begin_bundle", false, [files](const Json& args) -> core::Result<Json> {
                   ASSIGN_OR_RETURN(std::string name,
                                    ArgText(args, "uploads_begin_bundle", "file_name"));
                   return files->store.Begin(name);
                 }});
  out.push_back({"uploads_append_bundle", true, [files](const Json& args) -> core::Result<Json> {
                   ASSIGN_OR_RETURN(std::string path,
                                    ArgText(args, "uploads_append_bundle", "file_path"));
                   ASSIGN_OR_RETURN(std::string chunk,
                                    ArgText(args, "uploads_append_bundle", "chunk_base64"));
                   return files->store.Append(path, chunk);
                 }});
  out.push_back({"uploads_stat", false, [files](const Json& args) -> core::Result<Json> {
                   ASSIGN_OR_RETURN(std::string path, ArgText(args, "uploads_stat", "file_path"));
                   std::optional<uint64_t> size = files->sources.Stat(path);
                   // The test is on the optional and not on the number: an empty file answers
                   // {"size": 0}, while a path without a size answers null instead of an error.
                   return size ? Json{{"size", *size}} : Json(nullptr);
                 }});
  out.push_back(
      {"uploads_read_range", true,
       [files](const Json& args) -> core::Result<nlohmann::ordered_json> {
         ASSIGN_OR_RETURN(std::string path, ArgText(args, "uploads_read_range", "file_path"));
         ASSIGN_OR_RETURN(uint64_t offset, ArgU64(args, "uploads_read_range", "offset"));
         ASSIGN_OR_RETURN(uint64_t length, ArgU64(args, "uploads_read_range", "length"));
         ASSIGN_OR_RETURN(std::vector<uint8_t> bytes,
                          files->sources.ReadRange(path, offset, length));
         // Through the page's body route the bytes themselves (built as the answer's own kind,
         // never copied on the way); through the channel their text.
         if (WantsBytesAnswer(args)) return nlohmann::ordered_json::binary(std::move(bytes));
         // Base64 turns 3 bytes into 4 characters, so this answer is about a third longer than the
         // range read.
         return nlohmann::ordered_json(core::Base64Encode(bytes));
       }});
  out.push_back({"uploads_segment_hashes", true, [files](const Json& args) -> core::Result<Json> {
                   ASSIGN_OR_RETURN(std::string path,
                                    ArgText(args, "uploads_segment_hashes", "file_path"));
                   ASSIGN_OR_RETURN(uint64_t offset,
                                    ArgU64(args, "uploads_segment_hashes", "offset"));
                   ASSIGN_OR_RETURN(uint64_t length,
                                    ArgU64(args, "uploads_segment_hashes", "length"));
                   ASSIGN_OR_RETURN(std::vector<std::string> hashes,
                                    files->sources.SegmentShardHashes(path, offset, length));
                   return Json(std::move(hashes));
                 }});
  // Captures nothing, so it cannot reach the allowlist. The shape of the list is still checked,
  // and a well-formed call answers true whatever it names; true does not mean that a path may be
  // read.
  out.push_back({"uploads_allow_paths", false, [](const Json& args) -> core::Result<Json> {
                   // A page's script could name any file of the user here; the allowlist takes
                   // only what the native dialog answered (uploads_pick_files).
                   auto paths = ArgTextList(args, "uploads_allow_paths", "file_paths");
                   if (!paths) return core::Fail(paths.error());
                   return Json(true);
                 }});
  out.push_back({"uploads_remove", false, [files](const Json& args) -> core::Result<Json> {
                   ASSIGN_OR_RETURN(std::string path, ArgText(args, "uploads_remove", "file_path"));
                   // Goes to the bundle store directly and not through the sources, so the
                   // allowlist plays no part here.
                   return Json(files->store.Remove(path));
                 }});
  out.push_back({"uploads_direct", true,
                 [sidecar](const Json& args) -> core::Result<nlohmann::ordered_json> {
                   // The shard's text is read where the call's arguments hold it.
                   ASSIGN_OR_RETURN(const Json* payload,
                                    ArgJsonIn(args, "uploads_direct", "payload"));
                   // A payload that is not an object gets a normal answer with ok false, the field
                   // a finished upload also reports, whereas an error from ArgJsonIn fails the
                   // command itself.
                   if (!payload->is_object()) {
                     return nlohmann::ordered_json{{"ok", false}, {"error", "invalid payload"}};
                   }
                   return UploadViaSidecar(*sidecar, *payload);
                 }});
  out.push_back({"uploads_direct_piece", true, [sidecar](const Json& args) -> core::Result<Json> {
                   ASSIGN_OR_RETURN(std::string id,
                                    ArgText(args, "uploads_direct_piece", "request_id"));
                   ASSIGN_OR_RETURN(uint64_t offset,
                                    ArgU64(args, "uploads_direct_piece", "piece_offset"));
                   // Checked before the piece is looked at, so nothing is ever held under an empty
                   // id.
                   if (id.empty()) return core::Fail("uploads_direct_piece: empty request id");
                   // The page's body route hands the piece over as bytes, held as they are;
                   // the offsets count the text the sidecar is sent.
                   ASSIGN_OR_RETURN(const std::vector<uint8_t>* bytes,
                                    ArgOptionalBytes(args, "uploads_direct_piece", "data"));
                   // A null pointer means that no bytes came, and the text under data_base64 is
                   // read instead. When both are given the bytes win and the text is not looked
                   // at.
                   if (bytes != nullptr) {
                     ASSIGN_OR_RETURN(uint64_t held, sidecar->Held().Add(id, offset, *bytes));
                     return Json{{"held", held}};
                   }
                   ASSIGN_OR_RETURN(const Json* piece,
                                    ArgJsonIn(args, "uploads_direct_piece", "data_base64"));
                   if (!piece->is_string()) {
                     return core::Fail(ArgumentError("uploads_direct_piece", "data_base64",
                                                     "invalid type: " + DescribeJsonValue(*piece) +
                                                         ", expected a string"));
                   }
                   // get_ref throws on a value that is not a string, so the check above has to
                   // stay ahead of it. It refers to the text inside the arguments and makes no
                   // copy.
                   ASSIGN_OR_RETURN(uint64_t held,
                                    sidecar->Held().AddText(id, offset,
                                                            piece->get_ref<const std::string&>()));
                   return Json{{"held", held}};
                 }});
  out.push_back({"uploads_direct_cancel", true, [sidecar](const Json& args) -> core::Result<Json> {
                   ASSIGN_OR_RETURN(std::string id,
                                    ArgText(args, "uploads_direct_cancel", "request_id"));
                   if (id.empty()) return Json(false);
                   // Held pieces go whether or not an upload is running, and the answer tells only
                   // what Cancel found. An id with pieces but no running upload therefore answers
                   // false, though its pieces are dropped.
                   sidecar->Held().Drop(id);
                   return Json(sidecar->Cancels().Cancel(id));
                 }});
  return out;
}

}  // namespace zelk::desktop::uploads
