// The report being replaced, on a POSIX system: found by locate(), then
// taken by every later step.
#pragma once

#include <limits.h>
#include <sys/types.h>

#include "file.h"

namespace platform::port {

struct Location {
    char reportPath[PATH_MAX] = {};  // the report, its links resolved
    char dirPath[PATH_MAX] = {};     // the directory that holds it
    File directory;                  // open to be synced; not when unreadable
    bool tempUnnamed = false;        // the temporary file has no name yet
    mode_t keptMode = 0;             // the old report's bits, set again after writing
    unsigned long tempStamp = 0;     // the temporary name's stamp, one per run
};

}  // namespace platform::port
