// INT 21h, the DOS services the port is made of. The program is a .COM: CS,
// DS, ES and SS are one segment, so a pointer's low 16 bits are its offset
// there.
#pragma once

#include <cstdint>

#include "critical_error.h"
#include "handler_state.h"

namespace platform::dos {

struct Registers {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    std::uint16_t si = 0;
    std::uint16_t di = 0;
};

inline std::uint16_t offsetOf(const void* pointer) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Calls DOS; 0, or the DOS error number the call failed with (a device error
// that the critical-error handler failed, as its own number).
inline int call(Registers& r) {
    // Only a device error of this call is this call's.
    qxDeviceErrorNoted = 0;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                   "=@ccc"(failed)
                 :
                 : "memory");
    if (!failed) {
        return 0;
    }
    const int error = errorAfterCriticalError(r.ax, qxDeviceErrorNoted != 0, qxDeviceError);
    qxDeviceErrorNoted = 0;
    return error;
}

// Open modes (function 3Dh): compatibility sharing, as DOS programs of the
// board's kind open their files.
inline constexpr std::uint16_t kReadOnly = 0x00;
inline constexpr std::uint16_t kReadWrite = 0x02;

// File attributes (function 43h).
inline constexpr std::uint16_t kAttributeReadOnly = 0x01;
inline constexpr std::uint16_t kAttributeDirectory = 0x10;
inline constexpr std::uint16_t kAttributesKept = 0x26;  // hidden, system, archive

// DOS error numbers the port looks at.
inline constexpr int kInvalidFunction = 1;
inline constexpr int kFileNotFound = 2;
inline constexpr int kDiskFull = 39;  // a write that stored less than asked
inline constexpr int kFileExists = 80;

int open(const char* name, std::uint16_t mode, std::uint16_t& handle);
int createNew(const char* name, std::uint16_t& handle);
int createOver(const char* name, std::uint16_t attributes, std::uint16_t& handle);
int attributes(const char* name, std::uint16_t& attributes);
// Moves the position (how: 0 from the start, 1 from here, 2 from the end).
int seek(std::uint16_t handle, std::uint8_t how, std::uint32_t offset, std::uint32_t& position);
int read(std::uint16_t handle, void* into, std::uint16_t count, std::uint16_t& moved);
int write(std::uint16_t handle, const void* bytes, std::uint16_t count, std::uint16_t& moved);
int closeHandle(std::uint16_t handle);

}  // namespace platform::dos
