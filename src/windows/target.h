// The report being replaced, on Windows: found by locate(), then taken by
// every later step.
#pragma once

#include <cwchar>

namespace platform::port {

struct Target {
    wchar_t reportPath[260] = {};  // MAX_PATH: the report's full path
    unsigned long dirLength = 0;   // of reportPath, its last backslash included
};

}  // namespace platform::port
