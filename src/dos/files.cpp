// Files on DOS: handles, attributes and canonical names through INT 21h.
#include "dos.h"
#include "platform.h"  // kScreenCapacity: no screen is longer
#include "port.h"

namespace platform::port {
namespace {

constexpr std::uint16_t kLargestRead = 0x8000;

Opened opened(int error, std::uint16_t handle, const char* name) {
    if (error != 0) {
        return {File(), error};
    }
    return {File(NativeHandle{handle, name}), 0};
}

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

Got<Facts> describe(NativeHandle file, const char* name) {
    Facts facts;
    dos::Registers info{.ax = 0x4400, .bx = file.number};
    if (int error = dos::call(info); error != 0) {
        return {facts, error};
    }
    std::uint16_t attributes = 0;
    const bool device = (info.dx & 0x80) != 0;
    if (!device) {
        if (int error = dos::attributes(name, attributes); error != 0) {
            return {facts, error};
        }
    }
    facts.regular = !device && (attributes & dos::kAttributeDirectory) == 0;
    facts.readOnly = (attributes & dos::kAttributeReadOnly) != 0;
    // The same file under another name, SUBST or JOIN gives the same name here.
    dos::Registers canonical{
        .ax = 0x6000, .si = dos::offsetOf(name), .di = dos::offsetOf(facts.id.name)};
    if (int error = dos::call(canonical); error != 0) {
        return {facts, error};
    }
    return {facts, 0};
}

Got<std::uint64_t> size(NativeHandle file) {
    std::uint32_t here = 0;
    std::uint32_t end = 0;
    std::uint32_t back = 0;
    int error = dos::seek(file.number, 1, 0, here);
    if (error == 0) {
        error = dos::seek(file.number, 2, 0, end);
    }
    if (error == 0) {
        error = dos::seek(file.number, 0, here, back);
    }
    return {end, error};
}

Got<std::size_t> readSome(NativeHandle file, std::span<std::byte> into) {
    std::uint16_t moved = 0;
    const auto count =
        static_cast<std::uint16_t>(into.size() < kLargestRead ? into.size() : kLargestRead);
    const int error = dos::read(file.number, into.data(), count, moved);
    return {moved, error};
}

// DOS has no holes to tell of: the history is read as it comes.
Got<DataRun> nextData(NativeHandle, std::uint64_t from) {
    return {{from, UINT64_MAX}, 0};
}

Got<std::size_t> writeSome(NativeHandle file, std::span<const char> bytes) {
    std::uint16_t moved = 0;
    const auto count =
        static_cast<std::uint16_t>(bytes.size() < kLargestRead ? bytes.size() : kLargestRead);
    const int error = dos::write(file.number, bytes.data(), count, moved);
    return {moved, error};
}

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

Error sync(NativeHandle file) {
    dos::Registers commit{.ax = 0x6800, .bx = file.number};
    const int error = dos::call(commit);
    if (error != dos::kInvalidFunction) {
        return error;
    }
    // A DOS without function 68h: closing a duplicate writes the file out.
    dos::Registers duplicate{.ax = 0x4500, .bx = file.number};
    if (int failed = dos::call(duplicate); failed != 0) {
        return failed;
    }
    return dos::closeHandle(duplicate.ax);
}

Error close(NativeHandle file) {
    return dos::closeHandle(file.number);
}

Opened openRead(const Runner&, const char* name) {
    std::uint16_t handle = 0;
    const int error = dos::open(name, dos::kReadOnly, handle);
    return opened(error, handle, name);
}

Opened createKeeping(const Runner&, const char* name) {
    std::uint16_t handle = 0;
    int error = dos::open(name, dos::kReadWrite, handle);
    if (error == dos::kFileNotFound) {
        // Created only if still missing, so an existing file is never emptied.
        error = dos::createNew(name, handle);
        if (error == dos::kFileExists) {
            error = dos::open(name, dos::kReadWrite, handle);
        }
    }
    return opened(error, handle, name);
}

}  // namespace platform::port
