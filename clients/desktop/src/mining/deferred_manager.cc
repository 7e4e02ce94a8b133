/*
 * Runs the factory through std::async; Get can be called repeatedly and rethrows an exception that
 * the factory threw.
 */
#include "clients/desktop/src/mining/deferred_manager.h"

#include <utility>

namespace zelk::desktop::mining {

DeferredManager::DeferredManager(std::function<std::shared_ptr<MiningManager>()> make)
    : made_(std::async(std::launch::async, std::move(make)).share()) {}

std::shared_ptr<MiningManager> DeferredManager::Get() const { return made_.get(); }

}  // namespace zelk::desktop::mining
