// Replacing the report on DOS: always over the old report, in place, with
// the writes that takes (writeSomeAt, truncate). DOS renames onto no
// existing file (kRenameRoute is false), so the rename route's calls are
// neither built nor provided.
#include "dos.h"
#include "port.h"

namespace platform::port {
namespace {

// For a drive that ignores a zero-byte write (DOSBox's FAT images): the
// screen, read back, goes into the file made anew, in one write. Creating
// over the old file there keeps its clusters allocated and lost, so the old
// file is deleted first, and the new one takes its attributes. The old
// handle is closed before, so that it cannot write its stale length back,
// and the new handle takes its number.
Error rewrite(NativeHandle file, std::uint16_t size) {
    char screen[kScreenCapacity];
    if (file.name == nullptr || size > sizeof screen) {
        return dos::kInvalidFunction;
    }
    std::uint32_t position = 0;
    std::uint16_t moved = 0;
    std::uint16_t attributes = 0;
    if (int error = dos::seek(file.number, 0, 0, position); error != 0) {
        return error;
    }
    for (std::uint16_t done = 0; done < size; done += moved) {
        if (int error = dos::read(file.number, screen + done, size - done, moved); error != 0) {
            return error;
        }
        if (moved == 0) {
            return dos::kInvalidFunction;
        }
    }
    if (int error = dos::attributes(file.name, attributes); error != 0) {
        return error;
    }
    if (int error = dos::closeHandle(file.number); error != 0) {
        return error;
    }
    dos::Registers remove{.ax = 0x4100, .dx = dos::offsetOf(file.name)};
    if (int error = dos::call(remove); error != 0) {
        return error;
    }
    std::uint16_t fresh = 0;
    if (int error = dos::createOver(file.name, attributes & dos::kAttributesKept, fresh);
        error != 0) {
        return error;
    }
    if (fresh != file.number) {
        dos::Registers dup{.ax = 0x4600, .bx = fresh, .cx = file.number};
        const int error = dos::call(dup);
        dos::closeHandle(fresh);
        if (error != 0) {
            return error;
        }
    }
    if (int error = dos::write(file.number, screen, size, moved); error != 0) {
        return error;
    }
    return moved == size ? 0 : dos::kDiskFull;
}

// Whether the disk has the clusters a file of `size` bytes needs beyond the
// `had` it holds (function 36h), so that a write never goes past the last
// free one: some DOSes' drives would put it outside the file.
Error roomFor(const char* name, std::uint32_t had, std::uint32_t size) {
    const bool lettered = name != nullptr && name[0] != '\0' && name[1] == ':';
    const auto drive = static_cast<std::uint16_t>(lettered ? ((name[0] | 0x20) - 'a' + 1) : 0);
    dos::Registers space{.ax = 0x3600, .dx = drive};
    dos::call(space);
    if (space.ax == 0xFFFF || space.ax == 0 || space.cx == 0) {
        return 0;  // nothing known: the write's own count says
    }
    const std::uint32_t cluster = std::uint32_t{space.ax} * space.cx;
    const std::uint32_t needed = (size + cluster - 1) / cluster;
    const std::uint32_t held = (had + cluster - 1) / cluster;
    return needed <= held || needed - held <= space.bx ? 0 : dos::kDiskFull;
}

}  // namespace

Got<std::size_t> writeSomeAt(NativeHandle file, std::span<const char> bytes, std::uint64_t at) {
    const auto had = size(file);
    if (had.error != 0) {
        return {0, had.error};
    }
    const auto end = static_cast<std::uint32_t>(at + bytes.size());
    if (int error = roomFor(file.name, static_cast<std::uint32_t>(had.value), end); error != 0) {
        return {0, error};
    }
    std::uint32_t position = 0;
    if (int error = dos::seek(file.number, 0, static_cast<std::uint32_t>(at), position);
        error != 0) {
        return {0, error};
    }
    const auto written = writeSome(file, bytes);
    if (written.error != 0) {
        return written;
    }
    // A full host drive under DOSBox counts the bytes as written and drops
    // them: the file's length tells.
    const auto after = size(file);
    if (after.error != 0) {
        return {0, after.error};
    }
    if (after.value < at + written.value) {
        return {0, dos::kDiskFull};
    }
    return written;
}

Error truncate(NativeHandle file, std::uint64_t size) {
    // A write of no bytes sets the file's length to the position.
    const auto length = static_cast<std::uint32_t>(size);
    std::uint32_t position = 0;
    std::uint16_t moved = 0;
    if (int error = dos::seek(file.number, 0, length, position); error != 0) {
        return error;
    }
    if (int error = dos::write(file.number, "", 0, moved); error != 0) {
        return error;
    }
    std::uint32_t end = 0;
    if (int error = dos::seek(file.number, 2, 0, end); error != 0) {
        return error;
    }
    if (end <= length) {
        return 0;
    }
    return rewrite(file, static_cast<std::uint16_t>(length));
}

Error locate(const Runner&, const char* name, Target& report) {
    report.name = name;
    return 0;
}

Opened openExisting(Target& report) {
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
