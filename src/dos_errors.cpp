/*
 * Turns a system error code into the number a run reports, testing for a full disk first because
 * 39 also lies in the range passed through unchanged.
 */
#include "dos_errors.h"

#include "checks.h"

namespace platform {

std::uint8_t dosErrorNumber(std::uint32_t code) {
    constexpr std::uint32_t kHandleDiskFull = 39;
    constexpr std::uint32_t kDiskFullCode = 112;
    constexpr std::uint32_t kWriteProtectCode = 19;
    constexpr std::uint32_t kGeneralFailureCode = 31;
    if (code == kHandleDiskFull || code == kDiskFullCode) {
        return kDiskFull;
    }
    if ((code >= 1 && code < kWriteProtectCode) || (code >= 32 && code <= 88)) {
        return static_cast<std::uint8_t>(code);
    }
    // Keeps the order within the range: 21 is 2 past 19, so it gives 152.
    if (code >= kWriteProtectCode && code <= kGeneralFailureCode) {
        return static_cast<std::uint8_t>(kWriteProtected + (code - kWriteProtectCode));
    }
    return kGeneralFailure;
}

}  // namespace platform
