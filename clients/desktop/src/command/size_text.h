// A byte count as the interface writes sizes: binary steps of 1,024 with the binary units (B,
// KiB, MiB, GiB, TiB, PiB), so a figure the native side says (the free disk and the floor of a
// refused mining start, the space a download still needs) reads as the same figure on the page
// beside it.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::desktop {

// "0 B" for 0; whole bytes below 1 KiB; one decimal from 1 KiB (whole from 100 KiB), from 1 MiB
// and from 1 GiB; two decimals from 1 TiB and from 1 PiB.
std::string SizeText(uint64_t bytes);

}  // namespace zelk::desktop
