// Wiping secrets out of memory by writes the optimiser may not remove (OPENSSL_cleanse).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zelk::desktop::secret_store {

void Wipe(std::span<uint8_t> bytes);

// Overwrites every byte of the text's storage, its spare capacity included, leaves the text
// empty and releases the storage.
void ZeroizeString(std::string& text);

}  // namespace zelk::desktop::secret_store
