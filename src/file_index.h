// A file's identity on systems that number their files: the device (or
// volume) and the file's index there, whatever names lead to it.
#pragma once

#include <cstdint>

namespace platform {

struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

}  // namespace platform
