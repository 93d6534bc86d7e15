// What a system can do that the shared layer must know as it is compiled:
// each system's system.h gives its kSystem, stating where it differs from
// these defaults, and src/system.h names each field for the shared layer
// (kScanBlock, ...). port.h checks the whole.
#pragma once

#include <cstddef>

namespace platform {

struct SystemTraits {
    // How much of the history one read asks for.
    std::size_t scanBlock = 128 * 1024;
    // nextData() can tell a history's holes from its data; without it the
    // history is read whole.
    bool findsHoles = false;
    // A rename can replace the report in one step; without it, no call of
    // the rename route is built or provided, and the screen goes in place.
    bool renameRoute = false;
    // createTemp() may answer "later" (only with the rename route).
    bool tempMayBeDeferred = false;
    // An open may hand back what the system saw of the file as it opened it
    // (port.h's Opened, its seen facts), so that it need not be described again.
    bool opensDescribed = false;
    // capabilities().cutMayBeRefused may be set, and the old screen's
    // write-back is built; a system that never refuses a cut says so.
    bool cutMayBeRefused = true;
};

}  // namespace platform
