// What a DOS call that failed through the critical-error handler reports.
#pragma once

#include <cstdint>

#include "dos_errors.h"

namespace platform::dos {

// A call whose device error the handler failed fails too, but not always
// with DOS's error 83 ("fail on INT 24h"): FreeDOS answers a commit whose
// flush failed with 6, a create on a write-protected disk with 5. The run
// reports the device error itself instead, whatever DOS answered: codes 0
// (write-protected) to 12 (general failure) as DOS errors 19 to 31, which
// the shared mapping makes 150 to 162; codes from 0Dh up (sharing
// violation, invalid disk change, ...) have no DOS error of their own and
// are carried above DOS's numbers, to end as 150 plus the code too.
inline constexpr int kFailOnCriticalError = 83;
inline constexpr int kFirstCriticalError = 19;
inline constexpr int kLastNumberedDeviceError = 12;
inline constexpr int kHighDeviceError = 0x100;
inline constexpr int kDeviceStatusBase = 150;
inline constexpr int kGeneralFailureStatus = 162;
inline constexpr int kHighestDeviceStatus = 254;  // 255 is a break's

constexpr int errorAfterCriticalError(int error, bool deviceErrorNoted, std::uint16_t deviceError) {
    if (!deviceErrorNoted) {
        return error;
    }
    const int code = deviceError & 0xFF;
    return code <= kLastNumberedDeviceError ? kFirstCriticalError + code : kHighDeviceError + code;
}

// The run's status for what a call returned.
constexpr std::uint8_t statusForError(int error) {
    if (error >= kHighDeviceError) {
        const int status = kDeviceStatusBase + (error - kHighDeviceError);
        return static_cast<std::uint8_t>(status <= kHighestDeviceStatus ? status
                                                                        : kGeneralFailureStatus);
    }
    return dosErrorNumber(static_cast<std::uint32_t>(error));
}

}  // namespace platform::dos
