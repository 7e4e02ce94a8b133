// Where releases come from and who signs them: deployment settings, fixed at build time
// (CMake cache variables ZELK_RELEASE_HOST and ZELK_UPDATE_SIGNER_ADDRESS). The signer is an
// Ethereum account address, the public half only; a build without one refuses to install.
#pragma once

#include <string_view>

namespace zelk::desktop::update {

#ifndef ZELK_RELEASE_HOST
#define ZELK_RELEASE_HOST "releases.zelk.network"
#endif
#ifndef ZELK_UPDATE_SIGNER_ADDRESS
#define ZELK_UPDATE_SIGNER_ADDRESS ""
#endif

inline constexpr std::string_view kReleaseHost = ZELK_RELEASE_HOST;
inline constexpr std::string_view kUpdateSignerAddress = ZELK_UPDATE_SIGNER_ADDRESS;

}  // namespace zelk::desktop::update
