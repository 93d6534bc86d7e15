// The fake port's types: what the shared layer needs of a system, as plain
// numbers the test can follow.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using NativeHandle = int;
inline constexpr NativeHandle kInvalidHandle = -1;

struct FileId {
    int file = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

inline constexpr std::size_t kScanBlock = 64;

// As POSIX's: createTemp() may make nothing before the scan.
inline constexpr bool kTempMayBeDeferred = true;

// The policy tests drive the rename route.
inline constexpr bool kRenameRoute = true;

}  // namespace platform
