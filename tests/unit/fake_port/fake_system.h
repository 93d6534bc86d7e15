// The fake port's types: what the shared layer needs of a system, as plain
// numbers the test can follow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "owned_handle.h"

namespace platform {

using NativeHandle = int;
inline constexpr NativeHandle kInvalidHandle = -1;

// The handle owned, File (owned_handle.h), closed by the port's close()
// (port.h), declared here so that the system's types may hold one.
namespace port {
Error close(NativeHandle file);
}  // namespace port
using File = OwnedHandle<NativeHandle, kInvalidHandle, port::close>;

struct FileId {
    int file = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

inline constexpr std::size_t kScanBlock = 64;

// As Linux's, with the rename route: createTemp() may make nothing before
// the scan.
inline constexpr bool kTempMayBeDeferred = QXHIST_FAKE_RENAME_ROUTE;

// Built twice: with the rename route (as Linux and Windows) and without it
// (as DOS).
inline constexpr bool kRenameRoute = QXHIST_FAKE_RENAME_ROUTE;

// The cases say whether the cut may be refused (capabilities()).
inline constexpr bool kCutMayBeRefused = true;

// The policy tests read no history.
inline constexpr bool kFindsHoles = false;

// The policy tests keep nothing of the runner.
struct RunnerFacts {};

}  // namespace platform
