// DOS's error numbers, which a run on DOS reports as they are, and which are
// Win32's first error codes too.
#pragma once

#include <cstdint>

namespace platform {

// 1 to 18 and 32 to 88 as they are; DOS's critical errors, 19 (write-
// protected disk) to 31 (general failure), as 150 to 162; a full disk (39,
// 112) as the run's own 101; anything else as a general failure.
std::uint8_t dosErrorNumber(std::uint32_t code);

}  // namespace platform
