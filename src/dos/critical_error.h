// What a DOS call that failed through the critical-error handler reports.
#pragma once

#include <cstdint>

namespace platform::dos {

// DOS answers a call whose device error the handler failed with error 83
// ("fail on INT 24h"). The run reports the device error itself instead: its
// code (0 write-protected to 12 general failure) as DOS error 19 to 31, which
// the shared mapping makes 150 to 162.
inline constexpr int kFailOnCriticalError = 83;
inline constexpr int kFirstCriticalError = 19;

constexpr int errorAfterCriticalError(int error, bool deviceErrorNoted, std::uint16_t deviceError) {
    const int code = deviceError & 0xFF;
    if (error == kFailOnCriticalError && deviceErrorNoted && code <= 12) {
        return kFirstCriticalError + code;
    }
    return error;
}

}  // namespace platform::dos
