// The DOS port's only file-scope state: what the interrupt handlers (handlers.cpp)
// set, and what the run's end and every DOS call must read. Defined in
// console.cpp; the handlers reach it through CS, whatever DS holds.
#pragma once

#include <cstdint>

extern "C" {
// Ctrl-Break was pressed (INT 1Bh), or Ctrl-C came after termination was held.
extern volatile std::uint8_t qxBreakNoted;
// From here on a Ctrl-C (INT 23h) is only noted, like Ctrl-Break.
extern volatile std::uint8_t qxTerminationHeld;
// The critical-error handler (INT 24h) answered Fail for this device error
// code (the low byte of DI), which the failed call reports as DOS error 83.
extern volatile std::uint8_t qxDeviceErrorNoted;
extern volatile std::uint16_t qxDeviceError;
// The vectors the run replaced, offset then segment, given back at exit.
extern std::uint16_t qxOldBreakVector[2];
extern std::uint16_t qxOldCriticalVector[2];
// The stubs (start.cpp) and the C++ side of a Ctrl-C.
void qxBreakHandler();
void qxControlCHandler();
void qxCriticalErrorHandler();
[[noreturn]] void qxOnControlC();
}
