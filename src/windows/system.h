// What the shared layer must know of Windows' types, without <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_index.h"  // FileId: volume serial number and file index
#include "owned_handle.h"
#include "system_traits.h"

namespace platform {

using NativeHandle = void*;
// INVALID_HANDLE_VALUE.
inline NativeHandle const kInvalidHandle = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

// The handle owned, File (owned_handle.h), closed by the port's close()
// (port.h), declared here so that the system's types may hold one.
namespace port {
Error close(NativeHandle file);
}  // namespace port
using File = OwnedHandle<NativeHandle, kInvalidHandle, port::close>;

// Large blocks, as on every system with the memory for them; holes are not
// asked for, and createTemp() always makes the temporary file at once. A
// rename replaces a file in one step (FileRenameInfo): the screen goes in by
// the rename route where that keeps what the old report had. A node mapping
// the screen lets it be written but not cut shorter.
inline constexpr SystemTraits kSystem{.renameRoute = true};

// Nothing of the runner is kept for the later steps.
struct RunnerFacts {};

}  // namespace platform
