// What QXFAULT's C++ (qxfault.cpp) and its INT 21h hook and EXEC (hook.cpp)
// share, reached from the hook through CS.
#pragma once

#include <cstdint>

extern "C" {
// The event: at the qxfCount-th call of INT 21h function qxfFunction, the
// event qxfEvent ('B', 'C', 'E' or 'F'), with qxfDeviceError the device error
// for 'E' and the bytes that still fit for 'F'.
extern std::uint8_t qxfFunction;
extern std::uint16_t qxfCount;
extern std::uint8_t qxfEvent;
extern std::uint16_t qxfDeviceError;
// Set by event 'F': the disk is full from here on.
extern std::uint8_t qxfDiskFull;
extern std::uint16_t qxfOld21[2];  // the vector the hook passes calls on to
// The EXEC: the program, its parameter block, and what came back.
struct QxfExecBlock {
    std::uint16_t environment;
    std::uint16_t tail[2];
    std::uint16_t fcb1[2];
    std::uint16_t fcb2[2];
};
extern char qxfProgram[];
extern QxfExecBlock qxfExecBlock;
extern std::uint32_t qxfSavedStack;
extern std::uint16_t qxfStatus;
extern std::uint8_t qxfExecFailed;
void qxfHook21();
void qxfExec();
}
