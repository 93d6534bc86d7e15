// What the shared layer must know of a POSIX system's types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using NativeHandle = int;
inline constexpr NativeHandle kInvalidHandle = -1;

// Which file a handle reaches, whatever names lead to it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// How much of the history one read asks for: large blocks keep the scan of a
// long history as fast as the disk.
inline constexpr std::size_t kScanBlock = 128 * 1024;

}  // namespace platform
