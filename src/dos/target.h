// The report being replaced, on DOS: its name, as the run was given it.
// DOS keeps no owners, links or unnamed files, so nothing else is needed.
#pragma once

namespace platform::port {

struct Target {
    const char* name = nullptr;
};

}  // namespace platform::port
