// The fake port's types: what the shared layer needs of a system, as plain
// numbers the test can follow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "owned_handle.h"
#include "system_traits.h"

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

// Small blocks; no holes (the policy tests read no history). Built twice:
// with the rename route (as Linux and Windows, where createTemp() may make
// nothing before the scan) and without it (as DOS). The cases say whether
// the cut may be refused (capabilities()).
inline constexpr SystemTraits kSystem{.scanBlock = 64,
                                      .renameRoute = QXHIST_FAKE_RENAME_ROUTE,
                                      .tempMayBeDeferred = QXHIST_FAKE_RENAME_ROUTE};

// The policy tests keep nothing of the runner.
struct RunnerFacts {};

}  // namespace platform
