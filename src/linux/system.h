// What the shared layer must know of Linux's types.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "file_index.h"  // FileId: device and inode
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

// Large blocks keep the scan of a long history as fast as the disk. The
// system says where a file's holes are (lseek's SEEK_DATA, SEEK_HOLE), so
// that the scan need not read them. A rename replaces a file in one step:
// the screen goes in by the rename route where that keeps what the old
// report had; createTemp() may make nothing before the scan, since on a file
// system without unnamed files the named one waits until the screen is
// complete. The walk that opens a file has looked at it. A file that may be
// written may be cut shorter.
inline constexpr SystemTraits kSystem{.findsHoles = true,
                                      .renameRoute = true,
                                      .tempMayBeDeferred = true,
                                      .opensDescribed = true,
                                      .cutMayBeRefused = false};

// What finding the runner learned that the later steps would otherwise ask
// the kernel again: whose rights the run has, and the working directory as
// it was looked at then (the walks judge names in it by it).
struct RunnerFacts {
    uid_t user = 0;
    bool directoryKnown = false;
    struct stat directory {};
};

}  // namespace platform
