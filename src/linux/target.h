// The report being replaced, on Linux: found by locate(), then
// taken by every later step, each relative to the directory's handle.
#pragma once

#include <limits.h>
#include <sys/types.h>

#include <sys/stat.h>

#include "system.h"  // File

namespace platform::port {

struct Target {
    File directory;                  // the directory that holds the report
    bool directoryReadable = false;  // so that it can be synced
    char name[NAME_MAX + 1] = {};    // the report's name in it, its links resolved
    mode_t carriedMode = 0;          // the old report's bits, set again after writing
    // The report as the walk that found it opened it, for openExisting(),
    // which hands it over.
    File existing;
    int existingError = 0;
    bool existingPlanted = false;  // a second name others could have given it
    bool existingLooked = false;   // and existingInfo is what the walk saw of it
    struct stat existingInfo {};
};

}  // namespace platform::port
