// Replacing the report on DOS: always over the old report, in place. DOS
// renames onto no existing file, so the rename route's steps are never taken
// (capabilities().atomicReplace is false); they fail if they ever are.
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

Opened createTemp(Location&) {
    return {File(), dos::kInvalidFunction};
}

Status carryOver(NativeHandle, NativeHandle, Location&) {
    return {dos::kInvalidFunction, Step::inspect};
}

Status commit(NativeHandle, Location&) {
    return {dos::kInvalidFunction, Step::sync};
}

Error nameTemp(NativeHandle, Location&) {
    return dos::kInvalidFunction;
}

Error replace(Location&) {
    return dos::kInvalidFunction;
}

Error syncDirectory(Location&) {
    return 0;  // DOS writes a directory entry out when the file is closed
}

Opened reopenExisting(const Location& report) {
    return openExisting(report);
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
