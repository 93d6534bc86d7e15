// Files on DOS: handles, attributes and canonical names through INT 21h,
// and what DOS can do and how its errors are numbered.
#include "dos.h"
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

}  // namespace

const Capabilities& capabilities() {
    // No rename route (kRenameRoute): the screen is written over the old
    // report, which keeps its attributes, so none of these is asked.
    static constexpr Capabilities kDos{};
    return kDos;
}

std::span<const Refusal> refusals() {
    // Every failure on DOS is a failure: none sends the screen another way.
    return {};
}

std::uint8_t errorNumber(Error error, Io) {
    return dos::statusForError(error);
}

Got<Facts> describe(NativeHandle file) {
    // DOS knows a file's attributes and canonical name by its name only,
    // which its handle carries.
    const char* name = file.name;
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

Opened openRead(const Runner&, const char* name, Reading) {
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
