// The table of running direct uploads that can be cancelled, by request id. Each entry holds
// the upload's cancel token: cancelling the id, or registering another upload under the same
// id (which drops the earlier one's claim), ends that token. An upload takes out only its own
// entry, so one that ends never cancels a later upload registered under its id.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http/cancel_token.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::uploads {

class CancelRegistry {
 public:
  // An upload's claim on its id; only the registry's own methods look inside.
  struct Entry {
    http::CancelToken token;
  };

  // Enters a fresh token under `id` (not empty), cancelling the token an earlier entry of the
  // id held.
  std::shared_ptr<Entry> Register(const std::string& id);

  // Takes `entry` out of the table when it is still the one under `id`. True when the entry's
  // token had not been cancelled by then: after this, nothing can cancel it any more.
  bool Unregister(const std::string& id, const std::shared_ptr<Entry>& entry);

  // uploads_direct_cancel: cancels the token under `id`; false when there is none.
  bool Cancel(const std::string& id);

  // True while an entry is registered under `id`.
  bool Has(const std::string& id);

 private:
  core::Mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> entries_ GUARDED_BY(mu_);
};

}  // namespace zelk::desktop::uploads
