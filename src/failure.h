// Inside the shared layer: reporting to the console, and failing with a
// system error.
#pragma once

#include <span>

#include "checks.h"
#include "port.h"

namespace platform {

// To the console, which may be closed or gone: what it does not take is
// dropped, since there is nowhere left to report to.
void tell(NativeHandle console, std::span<const char> text);

// fail() with the run's number for a system error.
[[noreturn]] void failWith(port::Error error, Io kind, Check where);

}  // namespace platform
