// The report found: its name walked by handles to the file it leads to, the
// directory that holds it opened, and the report as that walk opened it
// handed on, so that every later step is about what was found.
#include <cstring>

#include "linux.h"
#include "trust.h"

namespace platform::port {

Error locate(const Runner& runner, const char* name, Target& report) {
    // A symbolic link keeps working, when the rule lets it be followed: the
    // file it points to is replaced, and the temporary file goes beside that
    // file so the rename stays atomic. The report is opened by the same walk.
    Landing landing;
    Walked found = chase(runner, name, kChaseWrite | kChaseParent, &landing);
    if (found.onTheWay) {
        return found.error;
    }
    report.existing = std::move(found.file);
    report.existingError = found.error;
    report.existingPlanted = found.planted;
    report.existingLooked = found.looked;
    report.existingInfo = found.info;
    // A report in the root directory itself: "/" is its directory's name.
    const char* leaf = landing.name;
    const char* here = leaf[0] == '/' ? "/" : ".";
    leaf += leaf[0] == '/' ? 1 : 0;
    std::memcpy(report.name, leaf, std::strlen(leaf) + 1);
    // Readable, so that it can be synced; a directory we may not read is
    // still reached by handle, and the rename is the file system's to keep.
    const int dir = landing.at();
    int fd = retrying([&] { return ::openat(dir, here, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    report.directoryReadable = fd >= 0;
    if (fd < 0 && errno == EACCES) {
        if (landing.directory.isOpen()) {
            report.directory = std::move(landing.directory);
            return 0;
        }
        fd = retrying([&] { return ::openat(dir, here, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    }
    if (fd < 0) {
        return lastError();
    }
    report.directory = File(fd);
    return 0;
}

Opened openExisting(Target& report) {
    // Found by locate(), and handed over once; nothing open and no error
    // when there is none.
    return {
        .value = std::move(report.existing),
        .error = report.existingError,
        .denied = report.existingPlanted ? Denial{Check::reportLinked, kAccessDenied} : Denial{},
        .seen = report.existingLooked ? std::optional(factsOf(report.existingInfo)) : std::nullopt};
}

Opened reopenExisting(const Target&) {
    // Never called here (capabilities().replaceNeedsReportClosed is false):
    // a rename replaces a report that others, and the run, hold open.
    return {File(), EOPNOTSUPP};
}

Error openForWriting(File&) {
    return 0;  // opened for writing from the start
}

}  // namespace platform::port
