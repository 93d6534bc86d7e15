// Replacing the report on DOS: always over the old report, in place. DOS
// renames onto no existing file, so the rename route is not built here
// (kRenameRoute is false), and none of its steps is.
#include "dos.h"
#include "port.h"

namespace platform::port {

Error locate(const Runner&, const char* name, Location& report) {
    report.name = name;
    return 0;
}

Opened openExisting(const Location& report) {
    std::uint16_t handle = 0;
    const int error = dos::open(report.name, dos::kReadOnly, handle);
    if (error == dos::kFileNotFound) {
        return {};
    }
    if (error != 0) {
        return {File(), error};
    }
    return {File(NativeHandle{handle, report.name}), 0};
}

Error openForWriting(File& report) {
    // Read/write in compatibility mode. The read-only attribute was checked
    // already (describe): DOSBox would open a read-only file for writing.
    const char* name = report.get().name;
    std::uint16_t handle = 0;
    if (int error = dos::open(name, dos::kReadWrite, handle); error != 0) {
        return error;
    }
    report = File(NativeHandle{handle, name});
    return 0;
}

}  // namespace platform::port
