// What the shared layer must know of Windows' types, without <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using NativeHandle = void*;
// INVALID_HANDLE_VALUE.
inline NativeHandle const kInvalidHandle = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

// A file by its volume's serial number and its index there.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

inline constexpr std::size_t kScanBlock = 128 * 1024;

}  // namespace platform
