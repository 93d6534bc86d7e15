// What the shared layer must know of DOS's types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "owned_handle.h"
#include "system_traits.h"

namespace platform {

// A DOS file handle, with the name the run opened it by: DOS knows a file's
// attributes only by name, and a drive that ignores a trim (a zero-byte
// write) must have the file created anew (see rewrite() in in_place.cpp).
struct NativeHandle {
    std::uint16_t number = 0xFFFF;
    const char* name = nullptr;
    friend bool operator==(const NativeHandle& a, const NativeHandle& b) {
        return a.number == b.number;
    }
};
inline constexpr NativeHandle kInvalidHandle{};

// The handle owned, File (owned_handle.h), closed by the port's close()
// (port.h), declared here so that the system's types may hold one.
namespace port {
Error close(NativeHandle file);
}  // namespace port
using File = OwnedHandle<NativeHandle, kInvalidHandle, port::close>;

// A file by its canonical name (INT 21h function 60h): the drive, the full
// path in upper case, every SUBST and JOIN undone.
inline constexpr std::size_t kCanonicalNameSize = 128;
struct FileId {
    char name[kCanonicalNameSize] = {};
    friend bool operator==(const FileId& a, const FileId& b) {
        for (std::size_t i = 0; i < kCanonicalNameSize; ++i) {
            if (a.name[i] != b.name[i]) {
                return false;
            }
            if (a.name[i] == '\0') {
                return true;
            }
        }
        return true;
    }
};

// A .COM has 64 KiB for everything: the history is read a few KiB at a
// time. DOS files have no holes, and the skipping would not fit the
// program's page. There is no temporary file at all: DOS renames onto no
// existing file, so the screen is always written in place, and the rename
// route (its temporary file, its retry clock) is compiled out of the 64 KiB.
// Nothing keeps a DOS file from being cut shorter that lets it be written:
// the old screen's write-back is compiled out.
inline constexpr SystemTraits kSystem{.scanBlock = 4 * 1024, .cutMayBeRefused = false};

// Nothing of the runner is kept for the later steps: DOS has no users.
struct RunnerFacts {};

}  // namespace platform
