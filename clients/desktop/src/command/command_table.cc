/*
 * Holds the fixed list of command names, each with the place where it runs, and checks that list
 * while compiling. Dispatcher reads it through CommandTable: its constructor makes one placeholder
 * per entry, Install refuses a name that has no entry, and Dispatch picks the thread from the
 * entry's `runs`. A new command therefore needs a line here before it can be installed. The data
 * is constant, so any thread may read it without a lock.
 */
#include "clients/desktop/src/command/command_table.h"

namespace zelk::desktop {
namespace {

// Names must be unique: Dispatcher stores the entries in a map by name, so a second entry with the
// same name would silently replace the first. Changing an entry between kMain and another place
// also means changing its `async` here and in the Command that gets installed, or Install refuses
// that command.
constexpr CommandEntry kCommands[] = {
    {"app_version", false, CommandRuns::kMain},
    {"app_arch", false, CommandRuns::kMain},
    {"app_packaged", false, CommandRuns::kMain},
    {"log_error", false, CommandRuns::kMain},
    {"set_backdrop", false, CommandRuns::kMain},
    {"copy_secret", false, CommandRuns::kMain},
    {"read_clipboard_text", false, CommandRuns::kMain},
    {"notify", true, CommandRuns::kWaits},
    {"open_external", true, CommandRuns::kWaits},
    {"open_downloads_folder", true, CommandRuns::kWaits},
    {"pick_directory", true, CommandRuns::kWaits},
    {"pick_file", true, CommandRuns::kWaits},
    {"update_install", true, CommandRuns::kWaits},
    {"safe_storage_available", true, CommandRuns::kPool},
    {"encrypt_secret", true, CommandRuns::kPool},
    {"decrypt_secret", true, CommandRuns::kPool},
    {"keyring_status", true, CommandRuns::kPool},
    {"keyring_unlock", true, CommandRuns::kPool},
    {"keyring_protect", true, CommandRuns::kPool},
    {"keyring_unprotect", true, CommandRuns::kPool},
    {"keyring_lock", false, CommandRuns::kMain},
    {"signer_unlock", true, CommandRuns::kPool},
    {"signer_sign_digest", false, CommandRuns::kMain},
    {"signer_public_key", false, CommandRuns::kMain},
    {"signer_encryption_public_key", false, CommandRuns::kMain},
    {"signer_vault_key", true, CommandRuns::kWaits},
    {"signer_legacy_vault_key", false, CommandRuns::kMain},
    {"signer_ecdh_shared_secret", false, CommandRuns::kMain},
    {"signer_lock", false, CommandRuns::kMain},
    {"signer_lock_all", false, CommandRuns::kMain},
    {"proxy_evm", true, CommandRuns::kWaits},
    {"proxy_evm_gateways", false, CommandRuns::kMain},
    {"network_diagnostics", true, CommandRuns::kWaits},
    {"mining_start", true, CommandRuns::kWaits},
    {"mining_start_cleanup", true, CommandRuns::kWaits},
    {"mining_status", false, CommandRuns::kMain},
    {"mining_stop", true, CommandRuns::kWaits},
    {"mining_cleanup_status", false, CommandRuns::kMain},
    {"mining_stop_cleanup", true, CommandRuns::kWaits},
    {"mining_data_dir_info", false, CommandRuns::kMain},
    {"disk_free_space", false, CommandRuns::kMain},
    {"uploads_pick_files", true, CommandRuns::kWaits},
    {"uploads_direct", true, CommandRuns::kTransfer},
    {"uploads_direct_piece", true, CommandRuns::kPool},
    {"uploads_direct_cancel", true, CommandRuns::kPool},
    {"uploads_begin_bundle", false, CommandRuns::kMain},
    {"uploads_append_bundle", true, CommandRuns::kPool},
    {"uploads_stat", false, CommandRuns::kMain},
    {"uploads_read_range", true, CommandRuns::kPool},
    {"uploads_segment_hashes", true, CommandRuns::kPool},
    {"uploads_allow_paths", false, CommandRuns::kMain},
    {"uploads_remove", false, CommandRuns::kMain},
    {"downloads_start", true, CommandRuns::kTransfer},
    {"downloads_pause", true, CommandRuns::kPool},
    {"downloads_cancel", true, CommandRuns::kWaits},
    {"downloads_status", false, CommandRuns::kMain},
    {"downloads_list", true, CommandRuns::kPool},
    {"downloads_active", true, CommandRuns::kPool},
    {"downloads_shard_start", true, CommandRuns::kPool},
    {"downloads_shard_write", true, CommandRuns::kPool},
    {"downloads_shard_finish", true, CommandRuns::kWaits},
    {"downloads_shard_cancel", true, CommandRuns::kPool},
    {"downloads_shard_status", false, CommandRuns::kMain},
    {"state_keep", true, CommandRuns::kPool},
    {"state_kept", true, CommandRuns::kPool},
};

// Every entry says the same twice.
constexpr bool AsyncMatchesRuns() {
  for (const CommandEntry& e : kCommands) {
    // kPool, kWaits and kTransfer all count as async. {"uploads_direct_piece", true, kPool}
    // compares true with true and passes, while an entry with true and kMain compares true with
    // false and fails.
    if (e.async != (e.runs != CommandRuns::kMain)) return false;
  }
  return true;
}
// A mismatch stops the build here, so code that reads the table can rely on either field without
// comparing them again.
static_assert(AsyncMatchesRuns());

}  // namespace

// The span views an array of static lifetime, so it and the names in it stay valid for the whole
// run.
std::span<const CommandEntry> CommandTable() { return kCommands; }

}  // namespace zelk::desktop
