/*
 * Keeps one cancel token per request id, with mu_ held for every look-up and change of the table.
 * An upload's Register and Unregister bracket the time in which Cancel can reach it.
 */
#include "clients/desktop/src/uploads/cancel_registry.h"

namespace zelk::desktop::uploads {

std::shared_ptr<CancelRegistry::Entry> CancelRegistry::Register(const std::string& id) {
  auto entry = std::make_shared<Entry>();
  core::MutexLock lock(mu_);
  auto [it, fresh] = entries_.try_emplace(id, entry);
  if (!fresh) {
    it->second->token.Cancel();
    it->second = entry;
  }
  return entry;
}

bool CancelRegistry::Unregister(const std::string& id, const std::shared_ptr<Entry>& entry) {
  core::MutexLock lock(mu_);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second == entry) entries_.erase(it);
  // Read with mu_ still held: a Cancel either ran before and shows here, or finds the entry gone.
  return !entry->token.Done();
}

bool CancelRegistry::Cancel(const std::string& id) {
  core::MutexLock lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second->token.Cancel();
  return true;
}

bool CancelRegistry::Has(const std::string& id) {
  core::MutexLock lock(mu_);
  return entries_.contains(id);
}

}  // namespace zelk::desktop::uploads
