// The history the fault tests run on.
#pragma once

#include <cstdint>
#include <string>

#include "history.h"

namespace qxtest {

// Enough days that the scan takes several blocks; the worked example last.
inline std::string longHistory() {
    std::string bytes;
    for (int i = 0; i < 12000; ++i) {
        bytes += encode(Day{"12/31/95", {static_cast<std::uint16_t>(i)}});
    }
    return bytes + encode(workedExampleDay());
}

}  // namespace qxtest
